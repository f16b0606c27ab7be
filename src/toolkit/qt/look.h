// How the Qt program looks: the style and palette every machine shows alike, the form's font,
// and the program's icon.
#pragma once

#include <QFont>
#include <QIcon>

#include "toolkit/toolkit.h"

class QApplication;

namespace toolkit_qt {

// Qt's classic "Windows" style with its own palette, so a desktop theme with larger metrics
// cannot clip the fixed layout; the program's icon for its windows and its taskbar entry.
void ApplyApplicationLook(QApplication& application);
// The font of a form: the description's character height in pixels, in a sans-serif face whose
// captions fit the layout that was designed for the description's face.
QFont FormFont(const TFormDesc& desc);
// The 32 x 32 icon of 16 colours.
QIcon ProgramIcon();

}  // namespace toolkit_qt
