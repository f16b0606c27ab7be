// The local file as the engine sees it: 64-bit offsets, reads and writes at an offset (several
// threads may read at once), opened shared for reading and writing, so another program may hold it
// too, as the window's repair does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/exception.h"
#include "rtl/os_file.h"

namespace engine {
// A read or write of the local file failed. IoCode is the runtime's input/output code for it
// (the code EInOutError takes: "Disk full", "File access denied"...); Done counts the bytes moved
// before the failure.
class ELocalFileError : public Exception {
public:
    ELocalFileError(const std::string& what, int ioCode, size_t done);
    int IoCode;
    size_t Done;
};

class LocalFile {
public:
    // CreateNew makes a new file, open for reading and writing and held by this program alone, and
    // fails when one of that name is there already.
    enum class Access { Read, ReadWrite, CreateNew };

    // Opens an existing file (or creates a new one, with CreateNew). Fails with a message that
    // names the file.
    LocalFile(std::string path, Access access);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    const std::string& Path() const { return path_; }
    int64_t Size() const;
    // Reads up to count bytes at offset; returns the count read, short only at the end of the file.
    size_t ReadAt(int64_t offset, void* data, size_t count) const;
    // Writes count bytes at offset; on a failure, the error's Done bytes before it are written.
    void WriteAt(int64_t offset, const void* data, size_t count);
    // Cuts the file to size bytes, or grows it with zero bytes to that size.
    void SetSize(int64_t size);
    // Makes what was written durable, on the disk and not only in the system's cache.
    void Flush();
    // Closes the file, reporting a failure of the close (the destructor cannot).
    void Close();

private:
    std::string path_;
    os::FileHandle handle_ = os::kNoFile;
};

// Renames the file at from to to, replacing any file of that name, in one step; and removes a file.
// Both fail with ELocalFileError naming the file.
void RenameLocalFile(const std::string& from, const std::string& to);
void RemoveLocalFile(const std::string& path);

}  // namespace engine
