// The form windows' class and the messages its procedure answers: button clicks, close requests,
// resizing, the cursor, focus.
#include <windows.h>

#include "toolkit/win32/form_window.h"
#include "toolkit/win32/win32.h"

namespace toolkit_win32 {
namespace {

const wchar_t kFormClass[] = L"TForm1";
constexpr int kIconResource = 1;

TControl* ControlOfId(const TForm& form, int id) {
    const int index = id - win32::kFirstControlId;
    const auto& controls = form.Controls();
    if (index < 0 || index >= static_cast<int>(controls.size())) return nullptr;
    return controls[static_cast<size_t>(index)].get();
}

// Focus to the next or previous control in the tab order, or to the one named; an edit that
// takes the focus from the keyboard shows its whole text selected.
void MoveFocus(HWND form, WPARAM wParam, LPARAM lParam) {
    HWND next = reinterpret_cast<HWND>(wParam);
    if (LOWORD(lParam) == 0) {
        const HWND focus = GetFocus();
        next = GetNextDlgTabItem(form, focus == form ? nullptr : focus, wParam != 0);
    }
    if (next == nullptr) return;
    if (SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) SendMessageW(next, EM_SETSEL, 0, -1);
    SetFocus(next);
}

LRESULT HandleFormMessage(FormWindow& window, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND hwnd = window.Handle;
    switch (message) {
        case WM_COMMAND:
            // Identifiers of the dialog manager (IDOK, IDCANCEL) name no control and do nothing.
            if (HIWORD(wParam) == BN_CLICKED && lParam != 0) {
                if (auto* button = dynamic_cast<TButton*>(ControlOfId(*window.Form, LOWORD(wParam))))
                    button->Click();
            }
            return 0;
        case WM_CLOSE:
            // The close request runs OnClose; the window itself lives until the loop has ended.
            window.Form->Close();
            return 0;
        case WM_NEXTDLGCTL:
            // The memo asks for the next control itself when Tab is pressed in it.
            MoveFocus(hwnd, wParam, lParam);
            return 0;
        case WM_SIZE:
            if (wParam != SIZE_MINIMIZED) PlaceFollowingControls(window, LOWORD(lParam), HIWORD(lParam));
            return 0;
        case WM_SETCURSOR:
            if (HourglassShown()) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_ACTIVATE:
            if (LOWORD(wParam) == WA_INACTIVE) {
                const HWND focus = GetFocus();
                if (focus != nullptr && IsChild(hwnd, focus)) window.LastFocus = focus;
            } else if (window.LastFocus != nullptr && IsWindow(window.LastFocus)) {
                SetFocus(window.LastFocus);
                return 0;
            }
            break;
        default: break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* window = static_cast<FormWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        window->Handle = hwnd;
    }
    FormWindow* window = nullptr;
    for (const auto& each : FormWindows())
        if (each->Handle == hwnd) window = each.get();
    if (window == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    // No failure may cross the system's frames: what a handler lets pass is shown here.
    try {
        return HandleFormMessage(*window, message, wParam, lParam);
    } catch (const std::exception& failure) {
        Application->ShowException(failure);
        return 0;
    }
}

}  // namespace

const wchar_t* FormWindowClass() {
    static const bool registered = [] {
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = FormProc;
        windowClass.hInstance = instance;
        windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
        if (windowClass.hIcon == nullptr) windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = kFormClass;
        return RegisterClassExW(&windowClass) != 0;
    }();
    static_cast<void>(registered);
    return kFormClass;
}

}  // namespace toolkit_win32
