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

int ReadAt(FileHandle handle, int64_t offset, void* data, size_t count, size_t& done) {
    done = 0;
    if (const auto fault = TakeFault(Call::FileRead)) {
        // The bytes before the failure are really read, as a read that fails part of the way has.
        const size_t first = std::min(count, fault->BytesFirst);
        if (first > 0) {
            if (const int error = kSystemFileCalls.ReadAt(handle, offset, data, first, done)) return error;
        }
        return fault->Code;
    }
    return kSystemFileCalls.ReadAt(handle, offset, data, count, done);
}

int WriteAt(FileHandle handle, int64_t offset, const void* data, size_t count, size_t& done) {
    done = 0;
    if (const auto fault = TakeFault(Call::FileWrite)) {
        const size_t first = std::min(count, fault->BytesFirst);
        if (first > 0) {
            if (const int error = kSystemFileCalls.WriteAt(handle, offset, data, first, done)) return error;
        }
        return fault->Code;
    }
    return kSystemFileCalls.WriteAt(handle, offset, data, count, done);
}

int CloseFile(FileHandle handle) {
    if (const auto fault = TakeFault(Call::FileClose)) {
        // The handle is given back all the same, as a close that reports a failure does.
        kSystemFileCalls.Close(handle);
        return fault->Code;
    }
    return kSystemFileCalls.Close(handle);
}

}  // namespace os
