// The process over the Windows API: a console control handler for Ctrl-C and Ctrl-Break, which
// Windows runs on a thread of its own. Handles take no numbers a closed stream could leave free,
// and a pipe that closes makes a write fail by itself, so nothing else is to be readied.
#include "console/process.h"

#include <windows.h>

#include <atomic>

namespace os {
namespace {

std::function<void()>& Stopped() {
    static std::function<void()> stopped;
    return stopped;
}

std::atomic<bool> interrupted{false};

BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    if (interrupted.exchange(true)) ExitProcess(130);
    Stopped()();
    ExitProcess(130);
}

}  // namespace

void PrepareProcess() {}

void OnInterrupt(std::function<void()> stopped) {
    Stopped() = std::move(stopped);
    SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace os
