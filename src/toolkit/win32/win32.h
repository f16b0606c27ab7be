// The Win32 toolkit backend's handles, for the tests that look at the native window.
#pragma once

#include <windows.h>

#include "toolkit/toolkit.h"

namespace win32 {

// Control identifiers start here, clear of IDOK and IDCANCEL, which the dialog manager sends
// for Enter and Escape; a control's identifier is this plus its line in the form description.
constexpr int kFirstControlId = 100;

// The form's top-level window, or nullptr before it is created and after it is destroyed.
HWND FormHandle(const TForm& form);
// The control's native window, or nullptr.
HWND ControlHandle(const TControl& control);
// The font the form and its controls are drawn with.
HFONT FormFont(const TForm& form);

}  // namespace win32
