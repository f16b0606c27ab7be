// The form's native window and its controls, as the other parts of the Win32 backend see them.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit_win32 {

struct FormWindow {
    TForm* Form = nullptr;
    HWND Handle = nullptr;
    HFONT Font = nullptr;
    HWND LastFocus = nullptr;  // given back its focus when the window is activated again
};

// The form window whose top-level window holds hwnd, or nullptr.
FormWindow* FormWindowOf(HWND hwnd);
FormWindow* FormWindowOf(const TForm& form);
const std::vector<std::unique_ptr<FormWindow>>& FormWindows();

// Places the controls that follow the client area again, for its new size.
void PlaceFollowingControls(const FormWindow& window, int clientWidth, int clientHeight);

// The window class of the forms, registered on first use; its procedure answers their messages.
const wchar_t* FormWindowClass();

// Whether the hourglass is shown (the screen cursor of the toolkit).
bool HourglassShown();

}  // namespace toolkit_win32
