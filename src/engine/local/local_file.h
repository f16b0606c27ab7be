// The local file as the engine sees it: 64-bit offsets, reads and writes at an offset (several
// threads may read at once), held shared (others may read and write it too, as the window's repair
// does) or exclusively (the command line's mend and repair), and told apart from a file another
// program puts at its name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "rtl/exception.h"
#include "rtl/os_file.h"

namespace engine {
// The words a failure of the local file ends with, as the system's own tools say them: for the
// runtime's input/output code of it (the code EInOutError takes, whose words are the window's).
std::string LocalErrorWords(int ioCode);

// A read or write of the local file failed. IoCode is the runtime's input/output code for it
// (the code EInOutError takes: "Disk full", "File access denied"...); Done counts the bytes moved
// before the failure. The message ends with LocalErrorWords(IoCode).
class ELocalFileError : public Exception {
public:
    ELocalFileError(const std::string& what, int ioCode, size_t done);
    // A message that says it all, with no words after it.
    struct WholeMessage {};
    static constexpr WholeMessage Worded{};
    ELocalFileError(const std::string& message, int ioCode, size_t done, WholeMessage);
    int IoCode;
    size_t Done;
};

class LocalFile {
public:
    // CreateNew makes a new file, open for reading and writing and held by this program alone, and
    // fails when one of that name is there already.
    enum class Access { Read, ReadWrite, CreateNew };
    // Shared: others may hold the file too, but none exclusively. Exclusive: no other opener (the
    // window, another tessaly-cli) may hold it at the same time. On Linux this is flock, which
    // programs that do not lock do not see; on Windows the share mode, which every program meets.
    // A file created new is held as its own way of opening says.
    enum class Sharing { Shared, Exclusive };

    // Opens an existing file (or creates a new one, with CreateNew). Fails with a message that
    // names the file; a file another program holds is "in use by another program".
    LocalFile(std::string path, Access access, Sharing sharing = Sharing::Shared);
    ~LocalFile();
    LocalFile(const LocalFile&) = delete;
    LocalFile& operator=(const LocalFile&) = delete;

    const std::string& Path() const { return path_; }
    // The name as a message shows it, every control character escaped, line feeds too.
    std::string ShownPath() const;
    int64_t Size() const;
    // Reads up to count bytes at offset; returns the count read, short only at the end of the file.
    size_t ReadAt(int64_t offset, void* data, size_t count) const;
    // Writes count bytes at offset; on a failure, the error's Done bytes before it are written.
    void WriteAt(int64_t offset, const void* data, size_t count);
    // Cuts the file to size bytes, or grows it with zero bytes to that size.
    void SetSize(int64_t size);
    // Makes what was written durable, on the disk and not only in the system's cache.
    void Flush();
    // Starts the disk writing those bytes, so a Flush after it waits less (a hint).
    void StartWritingOut(int64_t offset, int64_t length) { os::StartWritingOut(handle_, offset, length); }
    // Where the sparse file's hole that offset is in ends (offset itself when it holds data): the
    // bytes before it read as zeros, with no need to read them.
    int64_t ZerosUntil(int64_t offset) const {
        int64_t end = offset;
        os::ZerosFrom(handle_, offset, end);
        return end;
    }
    // Closes the file, reporting a failure of the close (the destructor cannot).
    void Close();
    // Fails (ELocalFileError) when the path no longer names the file that was opened: another
    // program renamed another file over it, or removed it, so what was done to this one is not
    // what the path holds.
    void RequireStillAtPath() const;
    // Whether the path names this file (under its own name or another), as far as the system can tell.
    bool IsAt(const std::string& path) const;

private:
    std::string path_;
    os::FileHandle handle_ = os::kNoFile;
};

// Renames the file at from to to, replacing any file of that name, in one step; and removes a file.
// Both fail with ELocalFileError naming the file.
void RenameLocalFile(const std::string& from, const std::string& to);
void RemoveLocalFile(const std::string& path);

}  // namespace engine
