// Faults on demand in the operating system's services: a test makes the Nth call of one kind (a
// file read, a socket receive...) fail with an error code of its choosing, the same way on every
// platform. The file and socket services ask here before each call they pass to the system.
#pragma once

#include <cstddef>
#include <optional>

namespace os {

// The calls a fault can be armed on.
enum class Call {
    FileOpen,
    FileSize,
    FileRead,
    FileWrite,
    FileSetSize,
    FileClose,
    FileFlush,
    FileCreate,
    FileRename,
    SocketResolve,
    SocketConnect,
    SocketSend,
    SocketReceive,
};

// From now on, the nth call of this kind (1: the next one) fails with code (a Windows error code
// for files, a Windows Sockets number for sockets). A file read or write first moves up to
// bytesFirst bytes, as a system call that fails part of the way does. Replaces a fault armed
// earlier on the same kind. Safe to use while other threads make calls.
void FailCall(Call call, int nth, int code, size_t bytesFirst = 0);
// Whether the fault last armed on this kind has been met.
bool FaultMet(Call call);
// Takes back every fault not met yet.
void ClearFaults();

// For the services: the fault this call must meet instead of (or after part of) its work.
struct DueFault {
    int Code;
    size_t BytesFirst;
};
std::optional<DueFault> TakeFault(Call call);

}  // namespace os
