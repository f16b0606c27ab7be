// The widget of each kind of control, built from its line of the form description, and the peer
// through which the portable control reaches it.
#pragma once

#include <QWidget>

#include "toolkit/toolkit.h"

namespace toolkit_qt {

// Creates the control's widget inside parent, with its caption or text and settings, and gives the
// control its peer. The form window places it.
QWidget* CreateControlWidget(TControl& control, QWidget& parent);

}  // namespace toolkit_qt
