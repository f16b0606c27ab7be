// The form's native window and its controls, as the other parts of the Win32 backend see them.
#pragma once

#include <windows.h>

#include "toolkit/toolkit.h"

namespace win32 {

struct FormWindow {
    TForm* Form = nullptr;
    HWND Handle = nullptr;
    HFONT Font = nullptr;
    HWND LastFocus = nullptr;  // given back its focus when the window is activated again
};

// The form window whose top-level window holds hwnd, or nullptr.
FormWindow* FormWindowOf(HWND hwnd);
FormWindow* FormWindowOf(const TForm& form);

// Whether the hourglass is shown (the screen cursor of the toolkit).
bool HourglassShown();

}  // namespace win32
