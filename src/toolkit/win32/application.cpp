// The application's ties to the window system: start-up, the program file's name, the cursor.
#include <windows.h>
// The system headers below build on the types of windows.h.

#include <commctrl.h>

#include <string>

#include "rtl/win32/wide_text.h"
#include "toolkit/backend.h"
#include "toolkit/win32/form_window.h"

namespace {
bool hourglass = false;
}

namespace toolkit_win32 {
bool HourglassShown() { return hourglass; }
}  // namespace toolkit_win32

namespace backend {

std::string Initialize(int& /*argc*/, char** /*argv*/) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // The module's own name, which the system knows better than the arguments do.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return Utf8FromWide(path);
}

void SetCursor(TCursor cursor) {
    hourglass = cursor == crHourGlass;
    // Shown at once; WM_SETCURSOR keeps it while the mouse moves over the window.
    ::SetCursor(LoadCursorW(nullptr, hourglass ? IDC_WAIT : IDC_ARROW));
}

}  // namespace backend
