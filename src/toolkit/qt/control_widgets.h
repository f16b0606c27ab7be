// The widget of each kind of control, built from its line of the form description, and the peer
// through which the portable control reaches it.
#pragma once

#include <QWidget>

#include "toolkit/toolkit.h"

namespace qtcontrols {

// Creates the control's widget inside parent at the description's place and size, with its
// caption or text and settings, and gives the control its peer.
QWidget* CreateControlWidget(TControl& control, QWidget& parent);

}  // namespace qtcontrols
