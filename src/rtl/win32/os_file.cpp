// The file calls' table over the Windows API: CreateFileW with the share modes the callers name (a
// long path by its "\\?\" form), and reads and writes at an offset. Error codes are GetLastError's,
// passed on as they are.
#include "rtl/os_file.h"

#include <windows.h>

#include "rtl/win32/system_path.h"

namespace os {
namespace {

HANDLE AsHandle(FileHandle handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

// One call moves at most this much, so a count never overflows a DWORD.
constexpr size_t kMaxChunk = 1u << 30;

int Open(const std::string& path, FileAccess access, FileShare share, FileHandle& handle) {
    // An empty name is not a file: it never stands for the standard input here.
    if (path.empty()) return kErrorFileNotFound;
    const DWORD desired = access == FileAccess::Read ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE;
    const DWORD sharing = share == FileShare::Exclusive ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), desired, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    // Devices, consoles and pipes are not files this program patches or compares.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return kErrorAccessDenied;
    }
    handle = reinterpret_cast<FileHandle>(file);
    return 0;
}

int Size(FileHandle handle, int64_t& size) {
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx(AsHandle(handle), &bytes)) return static_cast<int>(GetLastError());
    size = bytes.QuadPart;
    return 0;
}

int Read(FileHandle handle, int64_t offset, void* data, size_t count, size_t& done) {
    done = 0;
    auto* bytes = static_cast<char*>(data);
    while (done < count) {
        OVERLAPPED at = At(offset + static_cast<int64_t>(done));
        const DWORD want = static_cast<DWORD>(count - done < kMaxChunk ? count - done : kMaxChunk);
        DWORD got = 0;
        if (!ReadFile(AsHandle(handle), bytes + done, want, &got, &at)) {
            const DWORD error = GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            return static_cast<int>(error);
        }
        if (got == 0) break;
        done += got;
    }
    return 0;
}

int Write(FileHandle handle, int64_t offset, const void* data, size_t count, size_t& done) {
    done = 0;
    const auto* bytes = static_cast<const char*>(data);
    while (done < count) {
        OVERLAPPED at = At(offset + static_cast<int64_t>(done));
        const DWORD want = static_cast<DWORD>(count - done < kMaxChunk ? count - done : kMaxChunk);
        DWORD put = 0;
        if (!WriteFile(AsHandle(handle), bytes + done, want, &put, &at))
            return static_cast<int>(GetLastError());
        if (put == 0) return kErrorDiskFull;
        done += put;
    }
    return 0;
}

int SetSize(FileHandle handle, int64_t size) {
    LARGE_INTEGER at{};
    at.QuadPart = size;
    // The reads and writes name their offsets, so moving the file pointer here disturbs none.
    if (!SetFilePointerEx(AsHandle(handle), at, nullptr, FILE_BEGIN) || !SetEndOfFile(AsHandle(handle)))
        return static_cast<int>(GetLastError());
    return 0;
}

int Close(FileHandle handle) { return CloseHandle(AsHandle(handle)) ? 0 : static_cast<int>(GetLastError()); }

int Flush(FileHandle handle) {
    return FlushFileBuffers(AsHandle(handle)) ? 0 : static_cast<int>(GetLastError());
}

// Windows writes the cache out by itself; FlushFileBuffers waits for it.
void WriteOut(FileHandle, int64_t, int64_t) {}

// Every byte is taken for data: the holes of a sparse file are read as any bytes are.
void Zeros(FileHandle, int64_t offset, int64_t& zerosEnd) { zerosEnd = offset; }

int OpenNew(const std::string& path, FileHandle& handle) {
    if (path.empty()) return kErrorFileNotFound;
    // Others may read it while it is made, as a download in progress; none may write it.
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    handle = reinterpret_cast<FileHandle>(file);
    return 0;
}

int Rename(const std::string& from, const std::string& to) {
    return MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : static_cast<int>(GetLastError());
}

int IdentityOfHandle(FileHandle handle, FileIdentity& identity) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(AsHandle(handle), &info)) return static_cast<int>(GetLastError());
    identity.Device = info.dwVolumeSerialNumber;
    identity.File = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

int IdentityAtPath(const std::string& path, FileIdentity& identity) {
    // Opened for its attributes only, which no share mode of another opener refuses.
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    const int error = IdentityOfHandle(reinterpret_cast<FileHandle>(file), identity);
    CloseHandle(file);
    return error;
}

}  // namespace

const FileCalls kSystemFileCalls{Open,     Size,  Read,    Write,  SetSize,          Close,         Flush,
                                 WriteOut, Zeros, OpenNew, Rename, IdentityOfHandle, IdentityAtPath};

}  // namespace os
