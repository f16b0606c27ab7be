// The operating system's file services that the streams and the byte file stand on. One
// implementation per platform (posix/, win32/); errors are returned as Windows error codes on both,
// so every platform reports a failure with the same number and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// Windows error codes the runtime distinguishes.
enum : int {
    kErrorFileNotFound = 2,
    kErrorPathNotFound = 3,
    kErrorTooManyOpenFiles = 4,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorSharingViolation = 32,
    kErrorInvalidName = 123,
    kErrorDiskFull = 112,
};

enum class FileAccess { Read, ReadWrite };
// Exclusive: no other opener may hold the file at the same time. ReadWrite: others may read and
// write it too, as long as none of them holds it exclusively.
enum class FileShare { Exclusive, ReadWrite };

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// Opens an existing file; never creates one. Returns 0 and sets handle, or a Windows error code.
int OpenFile(const std::string& path, FileAccess access, FileShare share, FileHandle& handle);
// The file's size in bytes, or -1 with the error code in error.
int64_t FileSize(FileHandle handle, int& error);
// Reads up to count bytes at offset; done receives the count read (short only at the end of the
// file). Returns 0 or a Windows error code.
int ReadAt(FileHandle handle, int64_t offset, void* data, size_t count, size_t& done);
// Writes count bytes at offset; done receives the count written before any failure.
// Returns 0 or a Windows error code.
int WriteAt(FileHandle handle, int64_t offset, const void* data, size_t count, size_t& done);
// Returns 0 or a Windows error code.
int CloseFile(FileHandle handle);

}  // namespace os
