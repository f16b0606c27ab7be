// The order in which the Tab key visits a form's controls.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "toolkit/toolkit.h"

namespace qttaborder {

// The widgets the Tab key visits, in order: the controls of each parent by their tab order, a
// container's own controls at the container's place; controls that take no focus are passed by.
std::vector<QWidget*> TabChain(const TForm& form, const std::map<std::string, QWidget*>& widgets);
// Links the widgets so that Tab goes from each to the next.
void ApplyTabChain(const std::vector<QWidget*>& chain);

}  // namespace qttaborder
