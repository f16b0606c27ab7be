// The message loop, ProcessMessages, and painting while a handler is busy. The loop and
// ProcessMessages pass keyboard input through the dialog manager, so Tab and Shift+Tab move
// between the controls; a WM_QUIT tells the application to end.
#include <chrono>

#include "toolkit/backend.h"
#include "toolkit/win32/form_window.h"

namespace {

void Handle(MSG& msg) {
    const toolkit_win32::FormWindow* window = toolkit_win32::FormWindowOf(msg.hwnd);
    if (window != nullptr && IsDialogMessageW(window->Handle, &msg)) return;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

}  // namespace

namespace backend {

void RunLoop() {
    while (!Application->LoopMayEnd()) {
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

// Wakes the loop, which may be waiting for a message that will not come.
void EndLoop() { PostThreadMessageW(GetCurrentThreadId(), WM_NULL, 0, 0); }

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

void PaintWhileBusy() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point lastFrame;
    const Clock::time_point now = Clock::now();
    if (now - lastFrame < std::chrono::milliseconds(kFrameMilliseconds)) return;
    lastFrame = now;
    // The system takes a window for hung ("Not Responding") once its thread has not looked at its
    // queue for 5 s. A look that removes nothing leaves the input queued; only messages that other
    // threads send are answered meanwhile.
    MSG msg{};
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // What the controls changed and what was uncovered is painted now; nothing else is drawn anew.
    for (const auto& window : toolkit_win32::FormWindows())
        RedrawWindow(window->Handle, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
}

}  // namespace backend
