// The operating system's file services that the streams and the byte file stand on. Every call
// returns 0 or a Windows error code, on every platform, so a failure has the same number and text
// everywhere. The calls go through one table that each platform fills with its real calls
// (posix/, win32/), and a test can make any of them fail (rtl/os_faults.h).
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
    kErrorFileTooLarge = 223,  // past a file size limit
};

enum class FileAccess { Read, ReadWrite };
// Exclusive: no other opener may hold the file at the same time. ReadWrite: others may read and
// write it too, as long as none of them holds it exclusively.
enum class FileShare { Exclusive, ReadWrite };

using FileHandle = intptr_t;
constexpr FileHandle kNoFile = -1;

// Opens an existing file; never creates one. Sets handle on success.
int OpenFile(const std::string& path, FileAccess access, FileShare share, FileHandle& handle);
// The file's size in bytes.
int FileSize(FileHandle handle, int64_t& size);
// Reads up to count bytes at offset; done receives the count read (short only at the end of the
// file), also when the read fails part of the way.
int ReadAt(FileHandle handle, int64_t offset, void* data, size_t count, size_t& done);
// Writes count bytes at offset; done receives the count written before any failure.
int WriteAt(FileHandle handle, int64_t offset, const void* data, size_t count, size_t& done);
// Makes the file size bytes long: cut there, or grown with zero bytes. The handle must be open for
// writing.
int SetFileSize(FileHandle handle, int64_t size);
int CloseFile(FileHandle handle);
// Makes what was written to the file durable: on the disk, not only in the system's cache.
int FlushFile(FileHandle handle);
// Starts writing what was written to those bytes of the file to the disk, without waiting for it,
// so that a FlushFile after it has less to wait for. Where the system has no such call, nothing.
void StartWritingOut(FileHandle handle, int64_t offset, int64_t length);
// Where the hole that offset is in ends: the bytes from offset to zerosEnd hold no data (a sparse
// file's hole, read as zeros); zerosEnd is offset when offset holds data, or when the system
// cannot tell.
void ZerosFrom(FileHandle handle, int64_t offset, int64_t& zerosEnd);
// Creates a new, empty file, open for reading and writing and held exclusively; fails with
// kErrorFileExists (rtl/os_folder.h) when any entry of that name is there. Sets handle on success.
int OpenNewFile(const std::string& path, FileHandle& handle);
// Gives the file at from the name to, in one step, replacing a file of that name if there is one.
int RenameFile(const std::string& from, const std::string& to);

// What tells one file from another while both exist: the device and the inode, on Windows the
// volume and the file ID. A name that another file was renamed over names another identity.
struct FileIdentity {
    uint64_t Device = 0;
    uint64_t File = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the open file, and of the file a path names now.
int IdentityOf(FileHandle handle, FileIdentity& identity);
int IdentityAt(const std::string& path, FileIdentity& identity);

// The platform's real calls behind the ones above, with the same contracts.
struct FileCalls {
    int (*Open)(const std::string& path, FileAccess access, FileShare share, FileHandle& handle);
    int (*Size)(FileHandle handle, int64_t& size);
    int (*ReadAt)(FileHandle handle, int64_t offset, void* data, size_t count, size_t& done);
    int (*WriteAt)(FileHandle handle, int64_t offset, const void* data, size_t count, size_t& done);
    int (*SetSize)(FileHandle handle, int64_t size);
    int (*Close)(FileHandle handle);
    int (*Flush)(FileHandle handle);
    void (*StartWritingOut)(FileHandle handle, int64_t offset, int64_t length);
    void (*ZerosFrom)(FileHandle handle, int64_t offset, int64_t& zerosEnd);
    int (*OpenNew)(const std::string& path, FileHandle& handle);
    int (*Rename)(const std::string& from, const std::string& to);
    int (*IdentityOf)(FileHandle handle, FileIdentity& identity);
    int (*IdentityAt)(const std::string& path, FileIdentity& identity);
};
extern const FileCalls kSystemFileCalls;

}  // namespace os
