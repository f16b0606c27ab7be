// The form's native window: created with its controls where the form places them, in the order
// the Tab key visits them, shown, destroyed; its controls placed again on resize.
#include "toolkit/win32/form_window.h"

#include <algorithm>

#include "rtl/win32/wide_text.h"
#include "toolkit/backend.h"
#include "toolkit/win32/control_peers.h"
#include "toolkit/win32/win32.h"

namespace toolkit_win32 {
namespace {

std::vector<std::unique_ptr<FormWindow>> formWindows;

// The order the controls are made in, which is their order on the screen from top to bottom and
// so the order the dialog manager's Tab key visits them: the tab chain, then the others.
std::vector<TControl*> CreationOrder(const TForm& form) {
    std::vector<TControl*> order = form.TabChain();
    for (const auto& control : form.Controls())
        if (std::find(order.begin(), order.end(), control.get()) == order.end())
            order.push_back(control.get());
    return order;
}

int ControlId(const TForm& form, const TControl& control) {
    const auto& controls = form.Controls();
    const auto found = std::find_if(controls.begin(), controls.end(),
                                    [&](const auto& each) { return each.get() == &control; });
    return win32::kFirstControlId + static_cast<int>(found - controls.begin());
}

}  // namespace

FormWindow* FormWindowOf(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    const HWND root = GetAncestor(hwnd, GA_ROOT);
    for (const auto& window : formWindows)
        if (window->Handle == root) return window.get();
    return nullptr;
}

FormWindow* FormWindowOf(const TForm& form) {
    for (const auto& window : formWindows)
        if (window->Form == &form) return window.get();
    return nullptr;
}

const std::vector<std::unique_ptr<FormWindow>>& FormWindows() { return formWindows; }

void PlaceFollowingControls(const FormWindow& window, int clientWidth, int clientHeight) {
    // The controls of a group belong to the form itself, so they take input like any other: each
    // is placed in the form's client area.
    for (const auto& control : window.Form->Controls())
        if (window.Form->FollowsClientSize(*control))
            PlaceControlWindow(*control, window.Form->BoundsInForm(*control, clientWidth, clientHeight));
}

}  // namespace toolkit_win32

namespace win32 {

HWND FormHandle(const TForm& form) {
    const toolkit_win32::FormWindow* window = toolkit_win32::FormWindowOf(form);
    return window != nullptr ? window->Handle : nullptr;
}

HWND ControlHandle(const TControl& control) {
    const auto* peer = dynamic_cast<const toolkit_win32::WindowPeer*>(control.Peer());
    return peer != nullptr ? peer->Handle() : nullptr;
}

HFONT FormFont(const TForm& form) {
    const toolkit_win32::FormWindow* window = toolkit_win32::FormWindowOf(form);
    return window != nullptr ? window->Font : nullptr;
}

}  // namespace win32

namespace backend {

void CreateFormWindow(TForm& form) {
    using namespace toolkit_win32;
    auto owned = std::make_unique<FormWindow>();
    FormWindow& window = *owned;
    window.Form = &form;
    formWindows.push_back(std::move(owned));

    const TFormDesc& desc = form.Desc();
    window.Font = CreateFontW(desc.FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, WideFromUtf8(desc.FontName).c_str());
    // A sizeable window at its designed place, hidden until OnCreate has run.
    CreateWindowExW(0, FormWindowClass(), WideFromUtf8(desc.Caption).c_str(), WS_OVERLAPPEDWINDOW, desc.Left,
                    desc.Top, desc.Width, desc.Height, nullptr, nullptr, GetModuleHandleW(nullptr), &window);

    RECT client{};
    GetClientRect(window.Handle, &client);
    for (TControl* control : CreationOrder(form))
        CreateControlWindow(*control, window.Handle, window.Font, ControlId(form, *control),
                            form.BoundsInForm(*control, client.right, client.bottom));
    // A group box draws only its frame and caption; it lies below everything, so the controls
    // placed in it are never covered by it.
    for (const auto& control : form.Controls())
        if (control->Desc().Kind == TControlKind::GroupBox)
            SetWindowPos(win32::ControlHandle(*control), HWND_BOTTOM, 0, 0, 0, 0,
                         SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void ShowFormWindow(TForm& form) {
    using namespace toolkit_win32;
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
    using namespace toolkit_win32;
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
