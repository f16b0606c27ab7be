// The file services as callers use them: each call asks the fault seam first, then goes to the
// platform's table.
#include "rtl/os_file.h"

#include <algorithm>

#include "rtl/os_faults.h"

namespace os {

int OpenFile(const std::string& path, FileAccess access, FileShare share, FileHandle& handle) {
    handle = kNoFile;
    if (const auto fault = TakeFault(Call::FileOpen)) return fault->Code;
    return kSystemFileCalls.Open(path, access, share, handle);
}

int FileSize(FileHandle handle, int64_t& size) {
    size = 0;
    if (const auto fault = TakeFault(Call::FileSize)) return fault->Code;
    return kSystemFileCalls.Size(handle, size);
}

namespace {

// A read or write with the fault armed on call, if one is due: the fault's first bytes are really
// moved, as by a system call that fails part of the way, and then it fails. move(count) makes
// the real call for count bytes.
template <typename Move>
int MovingWithFault(Call call, size_t count, Move move) {
    const auto fault = TakeFault(call);
    if (!fault) return move(count);
    const size_t first = std::min(count, fault->BytesFirst);
    if (first > 0) {
        if (const int error = move(first)) return error;
    }
    return fault->Code;
}

}  // namespace

int ReadAt(FileHandle handle, int64_t offset, void* data, size_t count, size_t& done) {
    done = 0;
    return MovingWithFault(Call::FileRead, count,
                           [&](size_t n) { return kSystemFileCalls.ReadAt(handle, offset, data, n, done); });
}

int WriteAt(FileHandle handle, int64_t offset, const void* data, size_t count, size_t& done) {
    done = 0;
    return MovingWithFault(Call::FileWrite, count,
                           [&](size_t n) { return kSystemFileCalls.WriteAt(handle, offset, data, n, done); });
}

int SetFileSize(FileHandle handle, int64_t size) {
    if (const auto fault = TakeFault(Call::FileSetSize)) return fault->Code;
    return kSystemFileCalls.SetSize(handle, size);
}

int CloseFile(FileHandle handle) {
    if (const auto fault = TakeFault(Call::FileClose)) {
        // The handle is given back all the same, as a close that reports a failure does.
        kSystemFileCalls.Close(handle);
        return fault->Code;
    }
    return kSystemFileCalls.Close(handle);
}

void StartWritingOut(FileHandle handle, int64_t offset, int64_t length) {
    kSystemFileCalls.StartWritingOut(handle, offset, length);
}

void ZerosFrom(FileHandle handle, int64_t offset, int64_t& zerosEnd) {
    kSystemFileCalls.ZerosFrom(handle, offset, zerosEnd);
}

int FlushFile(FileHandle handle) {
    if (const auto fault = TakeFault(Call::FileFlush)) return fault->Code;
    return kSystemFileCalls.Flush(handle);
}

int OpenNewFile(const std::string& path, FileHandle& handle) {
    handle = kNoFile;
    if (const auto fault = TakeFault(Call::FileCreate)) return fault->Code;
    return kSystemFileCalls.OpenNew(path, handle);
}

int RenameFile(const std::string& from, const std::string& to) {
    if (const auto fault = TakeFault(Call::FileRename)) return fault->Code;
    return kSystemFileCalls.Rename(from, to);
}

int IdentityOf(FileHandle handle, FileIdentity& identity) {
    identity = {};
    return kSystemFileCalls.IdentityOf(handle, identity);
}

int IdentityAt(const std::string& path, FileIdentity& identity) {
    identity = {};
    return kSystemFileCalls.IdentityAt(path, identity);
}

}  // namespace os
