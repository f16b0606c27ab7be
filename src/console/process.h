// What a console program asks of its process before it starts its work, and how it hears Ctrl-C.
// One implementation per platform (posix/, win32/).
#pragma once

#include <functional>

namespace os {

// Readies the process for a tool's life; called first of all. A standard stream that is closed (0,
// 1 or 2) is opened on the null device, so that no file the program opens takes its number and
// receives its text. A pipe whose reader has gone and a file size limit make the write fail
// instead of ending the program by a signal, so the job can finish and say what happened.
void PrepareProcess();

// From now on Ctrl-C (on Windows Ctrl-C or Ctrl-Break) calls stopped on a thread of its own, while
// the job goes on, then ends the process with exit status 130. A second Ctrl-C while stopped runs
// ends the process at once. Called once, before any other thread starts.
void OnInterrupt(std::function<void()> stopped);

}  // namespace os
