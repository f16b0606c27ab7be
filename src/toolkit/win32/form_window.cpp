// The form's native window: its class, its controls built from the form description, and the
// messages it answers (button clicks, close requests, resizing, the cursor, focus).
#include <windows.h>
// The system headers below build on the types of windows.h.

#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rtl/win32/wide_text.h"
#include "toolkit/backend.h"
#include "toolkit/win32/control_peers.h"
#include "toolkit/win32/form_window.h"
#include "toolkit/win32/win32.h"

namespace win32 {
namespace {

std::vector<std::unique_ptr<FormWindow>> formWindows;

const wchar_t kFormClass[] = L"TForm1";
constexpr int kIconResource = 1;

FormWindow* FormWindowOfHandle(HWND hwnd) {
    for (const auto& window : formWindows)
        if (window->Handle == hwnd) return window.get();
    return nullptr;
}

TControl* ControlOfId(const TForm& form, int id) {
    const int index = id - kFirstControlId;
    const auto& controls = form.Controls();
    if (index < 0 || index >= static_cast<int>(controls.size())) return nullptr;
    return controls[static_cast<size_t>(index)].get();
}

// Bottom-aligned controls keep to the bottom edge at the full width of the client area.
void AlignControls(const FormWindow& window, int clientWidth, int clientHeight) {
    for (const auto& control : window.Form->Controls()) {
        if (!control->Desc().AlignBottom || control->Desc().Parent != nullptr) continue;
        const HWND handle = ControlHandle(*control);
        const int height = control->Desc().Height;
        MoveWindow(handle, 0, clientHeight - height, clientWidth, height, TRUE);
    }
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
            if (wParam != SIZE_MINIMIZED) AlignControls(window, LOWORD(lParam), HIWORD(lParam));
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
    FormWindow* window = FormWindowOfHandle(hwnd);
    if (window == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    // No failure may cross the system's frames: what a handler lets pass is shown here.
    try {
        return HandleFormMessage(*window, message, wParam, lParam);
    } catch (const std::exception& failure) {
        Application->ShowException(failure);
        return 0;
    }
}

void RegisterFormClass() {
    static bool registered = false;
    if (registered) return;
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
    RegisterClassExW(&windowClass);
    registered = true;
}

struct NativeKind {
    const wchar_t* ClassName;
    DWORD Style;
    DWORD ExStyle;
};

NativeKind NativeKindOf(const TComponentDesc& desc) {
    switch (desc.Kind) {
        case TControlKind::Label: return {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
        case TControlKind::Edit: return {L"EDIT", ES_LEFT | ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE};
        case TControlKind::Memo: {
            DWORD style = ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_TABSTOP;
            if (desc.VerticalScroll) style |= WS_VSCROLL;
            if (!desc.WordWrap) style |= ES_AUTOHSCROLL | WS_HSCROLL;
            return {L"EDIT", style, WS_EX_CLIENTEDGE};
        }
        case TControlKind::Button: return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP, 0};
        // The group box and the progress bar hold places in the tab order but never take focus.
        case TControlKind::GroupBox: return {L"BUTTON", BS_GROUPBOX, 0};
        case TControlKind::ProgressBar: return {PROGRESS_CLASSW, 0, 0};
    }
    return {L"STATIC", 0, 0};
}

// The order the controls are made in, which is their order on the screen from top to bottom
// and so the order the Tab key visits them: the form's controls by tab order, a group's
// controls in its place by their own tab order, the controls outside the tab order last.
std::vector<size_t> CreationOrder(const TForm& form) {
    const auto& controls = form.Controls();
    std::vector<size_t> order;
    const auto addChildren = [&](const char* parent, auto& self) -> void {
        std::vector<size_t> children;
        for (size_t i = 0; i < controls.size(); ++i) {
            const char* p = controls[i]->Desc().Parent;
            const bool same = parent == nullptr ? p == nullptr : p != nullptr && std::strcmp(p, parent) == 0;
            if (same && controls[i]->Desc().TabOrder >= 0) children.push_back(i);
        }
        std::stable_sort(children.begin(), children.end(), [&](size_t a, size_t b) {
            return controls[a]->Desc().TabOrder < controls[b]->Desc().TabOrder;
        });
        for (const size_t i : children) {
            order.push_back(i);
            self(controls[i]->Name().c_str(), self);
        }
    };
    addChildren(nullptr, addChildren);
    for (size_t i = 0; i < controls.size(); ++i)
        if (std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    return order;
}

// Where a control sits in the form's client area: a group's controls are placed from the
// group's corner but belong to the form itself, so they take input like any other.
POINT FormPosition(const TForm& form, const TComponentDesc& desc) {
    POINT at{desc.Left, desc.Top};
    for (const char* parent = desc.Parent; parent != nullptr;) {
        const TControl* holder = form.FindControl(parent);
        if (holder == nullptr) break;
        at.x += holder->Desc().Left;
        at.y += holder->Desc().Top;
        parent = holder->Desc().Parent;
    }
    return at;
}

// A label is as wide as its caption, as a label sizes itself to its text: with the form's font
// that is the width of the description; with a wider stand-in font it grows and never wraps.
void FitLabel(HWND handle, HFONT font, const std::wstring& text, const TComponentDesc& desc) {
    const HDC dc = GetDC(handle);
    const HGDIOBJ previous = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, previous);
    ReleaseDC(handle, dc);
    if (extent.cx > desc.Width)
        SetWindowPos(handle, nullptr, 0, 0, extent.cx, desc.Height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CreateControlWindow(const FormWindow& window, const TControl& control, int id) {
    const TComponentDesc& desc = control.Desc();
    const NativeKind kind = NativeKindOf(desc);
    const POINT at = FormPosition(*window.Form, desc);
    const std::wstring text = WideFromUtf8(desc.Text != nullptr ? desc.Text : "");
    const HWND handle = CreateWindowExW(
        kind.ExStyle, kind.ClassName, text.c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | kind.Style,
        at.x, at.y, desc.Width, desc.Height, window.Handle, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
        GetModuleHandleW(nullptr), nullptr);
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(window.Font), FALSE);
    if (desc.Kind == TControlKind::Label) FitLabel(handle, window.Font, text, desc);
    // Edits take any length; the memo's default limit would stop the log after a few thousand lines.
    if (desc.Kind == TControlKind::Edit || desc.Kind == TControlKind::Memo)
        SendMessageW(handle, EM_SETLIMITTEXT, 0, 0);
    return handle;
}

}  // namespace

FormWindow* FormWindowOf(HWND hwnd) {
    return hwnd != nullptr ? FormWindowOfHandle(GetAncestor(hwnd, GA_ROOT)) : nullptr;
}

FormWindow* FormWindowOf(const TForm& form) {
    for (const auto& window : formWindows)
        if (window->Form == &form) return window.get();
    return nullptr;
}

HWND FormHandle(const TForm& form) {
    const FormWindow* window = FormWindowOf(form);
    return window != nullptr ? window->Handle : nullptr;
}

HWND ControlHandle(const TControl& control) {
    const auto* peer = dynamic_cast<const WindowPeer*>(control.Peer());
    return peer != nullptr ? peer->Handle() : nullptr;
}

HFONT FormFont(const TForm& form) {
    const FormWindow* window = FormWindowOf(form);
    return window != nullptr ? window->Font : nullptr;
}

}  // namespace win32

namespace backend {

void CreateFormWindow(TForm& form) {
    using namespace win32;
    RegisterFormClass();
    auto owned = std::make_unique<FormWindow>();
    FormWindow& window = *owned;
    window.Form = &form;
    formWindows.push_back(std::move(owned));

    const TFormDesc& desc = form.Desc();
    window.Font = CreateFontW(desc.FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, WideFromUtf8(desc.FontName).c_str());
    // A sizeable window at its designed place, hidden until OnCreate has run.
    CreateWindowExW(0, kFormClass, WideFromUtf8(desc.Caption).c_str(), WS_OVERLAPPEDWINDOW, desc.Left,
                    desc.Top, desc.Width, desc.Height, nullptr, nullptr, GetModuleHandleW(nullptr), &window);

    const auto& controls = form.Controls();
    for (const size_t index : CreationOrder(form)) {
        TControl& control = *controls[index];
        const HWND handle = CreateControlWindow(window, control, kFirstControlId + static_cast<int>(index));
        control.SetPeer(MakePeer(control.Desc().Kind, handle));
    }
    // A group box draws only its frame and caption; it lies below everything, so the controls
    // placed in it are never covered by it.
    for (const auto& control : controls)
        if (control->Desc().Kind == TControlKind::GroupBox)
            SetWindowPos(ControlHandle(*control), HWND_BOTTOM, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    RECT client{};
    GetClientRect(window.Handle, &client);
    AlignControls(window, client.right, client.bottom);
}

void ShowFormWindow(TForm& form) {
    using namespace win32;
    FormWindow* window = FormWindowOf(form);
    if (window == nullptr) return;
    ShowWindow(window->Handle, SW_SHOWDEFAULT);
    UpdateWindow(window->Handle);
    SetForegroundWindow(window->Handle);
    // The first control in the tab order has the focus when the window opens.
    const HWND first = GetNextDlgTabItem(window->Handle, nullptr, FALSE);
    if (first != nullptr) SetFocus(first);
}

void DestroyFormWindow(TForm& form) {
    using namespace win32;
    const auto found = std::find_if(formWindows.begin(), formWindows.end(),
                                    [&](const auto& window) { return window->Form == &form; });
    if (found == formWindows.end()) return;
    // The peers go first: nothing may speak to a window that is gone.
    for (const auto& control : form.Controls()) control->SetPeer(nullptr);
    if ((*found)->Handle != nullptr) DestroyWindow((*found)->Handle);
    if ((*found)->Font != nullptr) DeleteObject((*found)->Font);
    formWindows.erase(found);
}

}  // namespace backend
