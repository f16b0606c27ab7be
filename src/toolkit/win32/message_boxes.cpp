// The modal boxes: the error report with the error icon, ShowMessage without an icon. While one
// is up, the program's other windows take no input.
#include <windows.h>

#include "rtl/win32/wide_text.h"
#include "toolkit/backend.h"
#include "toolkit/win32/win32.h"

namespace {

void Box(const std::string& caption, const std::string& text, UINT icon) {
    // The main window owns the box once it is on the screen; before that (a failure while it is
    // created) the box disables every window of the program by itself.
    const TForm* form = Application->MainForm();
    HWND owner = form != nullptr ? win32::FormHandle(*form) : nullptr;
    UINT flags = MB_OK | icon | MB_SETFOREGROUND;
    if (owner == nullptr || !IsWindowVisible(owner)) {
        owner = nullptr;
        flags |= MB_TASKMODAL;
    }
    MessageBoxW(owner, WideFromUtf8(text).c_str(), WideFromUtf8(caption).c_str(), flags);
}

}  // namespace

namespace backend {

void ShowMessageBox(const std::string& caption, const std::string& text) { Box(caption, text, 0); }
void ShowErrorBox(const std::string& caption, const std::string& text) { Box(caption, text, MB_ICONERROR); }

}  // namespace backend
