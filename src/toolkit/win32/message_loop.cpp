// The message loop and ProcessMessages. Both pass keyboard input through the dialog manager,
// so Tab and Shift+Tab move between the controls; a WM_QUIT tells the application to end.
#include "toolkit/backend.h"
#include "toolkit/win32/form_window.h"

namespace {

void Handle(MSG& msg) {
    const win32::FormWindow* window = win32::FormWindowOf(msg.hwnd);
    if (window != nullptr && IsDialogMessageW(window->Handle, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

bool LoopDone() { return Application->Terminated() && Application->RunningHandlers() == 0; }

}  // namespace

namespace backend {

void RunLoop() {
    while (!LoopDone()) {
        MSG msg{};
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {
            Application->Terminate();
            continue;
        }
        Handle(msg);
    }
}

void LoopMayEnd() {
    // Wakes the loop, which may be waiting for a message that will not come.
    if (LoopDone()) PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0);
}

// The native controls show every change as it is made.
void HandlerReturned() {}

void ProcessMessages() {
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A quit request taken here is kept: the application ends once the running handlers
        // have returned, as the loop sees it then.
        if (msg.message == WM_QUIT) {
            Application->Terminate();
            continue;
        }
        Handle(msg);
    }
}

}  // namespace backend
