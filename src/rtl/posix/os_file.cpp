// The file calls' table over POSIX. Sharing between openers is kept with flock on the open file:
// exclusive for no sharing, shared for read/write sharing, never waiting. Programs that do not
// lock are not refused.
#include "rtl/os_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rtl/posix/error_code.h"

namespace os {
namespace {

bool ParentFolderMissing(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return false;
    struct stat info {};
    return stat(path.substr(0, slash).c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

int Open(const std::string& path, FileAccess access, FileShare share, FileHandle& handle) {
    if (path.empty()) return kErrorFileNotFound;
    const int flags = (access == FileAccess::Read ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY |
                      O_NONBLOCK;  // a FIFO must not block the open
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && ParentFolderMissing(path)) return kErrorPathNotFound;
        return ErrorFromErrno(error);
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Folders, devices and pipes are not files this program patches or compares.
        ::close(fd);
        return kErrorAccessDenied;
    }
    const int lock = share == FileShare::Exclusive ? LOCK_EX : LOCK_SH;
    if (flock(fd, lock | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return ErrorFromErrno(error);
    }
    handle = fd;
    return 0;
}

int Size(FileHandle handle, int64_t& size) {
    struct stat info {};
    if (fstat(static_cast<int>(handle), &info) != 0) return ErrorFromErrno(errno);
    size = static_cast<int64_t>(info.st_size);
    return 0;
}

int Read(FileHandle handle, int64_t offset, void* data, size_t count, size_t& done) {
    done = 0;
    auto* bytes = static_cast<char*>(data);
    while (done < count) {
        const ssize_t n = pread(static_cast<int>(handle), bytes + done, count - done,
                                static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int Write(FileHandle handle, int64_t offset, const void* data, size_t count, size_t& done) {
    done = 0;
    const auto* bytes = static_cast<const char*>(data);
    while (done < count) {
        const ssize_t n = pwrite(static_cast<int>(handle), bytes + done, count - done,
                                 static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno);
        }
        if (n == 0) return kErrorDiskFull;
        done += static_cast<size_t>(n);
    }
    return 0;
}

int SetSize(FileHandle handle, int64_t size) {
    while (ftruncate(static_cast<int>(handle), static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return ErrorFromErrno(errno);
    }
    return 0;
}

int Close(FileHandle handle) { return ::close(static_cast<int>(handle)) == 0 ? 0 : ErrorFromErrno(errno); }

int Flush(FileHandle handle) {
    // The file's data and what is needed to read it back (its size), not every attribute.
    while (fdatasync(static_cast<int>(handle)) != 0) {
        if (errno != EINTR) return ErrorFromErrno(errno);
    }
    return 0;
}

void Zeros(FileHandle handle, int64_t offset, int64_t& zerosEnd) {
    zerosEnd = offset;
    // The next data at or after offset; none (ENXIO) past the last data, up to the file's end.
    const off_t data = lseek(static_cast<int>(handle), static_cast<off_t>(offset), SEEK_DATA);
    if (data >= 0) {
        zerosEnd = static_cast<int64_t>(data);
    } else if (errno == ENXIO) {
        struct stat info {};
        if (fstat(static_cast<int>(handle), &info) == 0) zerosEnd = std::max<int64_t>(offset, info.st_size);
    }
}

void WriteOut(FileHandle handle, int64_t offset, int64_t length) {
    // Linux's writeback of a stretch, begun now; a hint only, so a failure is not one.
    sync_file_range(static_cast<int>(handle), static_cast<off_t>(offset), static_cast<off_t>(length),
                    SYNC_FILE_RANGE_WRITE);
}

int OpenNew(const std::string& path, FileHandle& handle) {
    if (path.empty()) return kErrorFileNotFound;
    // The mode a new file gets from any program: what the user's umask leaves of rw-rw-rw-.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT && ParentFolderMissing(path)) return kErrorPathNotFound;
        return ErrorFromErrno(error);
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return ErrorFromErrno(error);
    }
    handle = fd;
    return 0;
}

int Rename(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : ErrorFromErrno(errno);
}

FileIdentity IdentityFrom(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

int IdentityOfHandle(FileHandle handle, FileIdentity& identity) {
    struct stat info {};
    if (fstat(static_cast<int>(handle), &info) != 0) return ErrorFromErrno(errno);
    identity = IdentityFrom(info);
    return 0;
}

int IdentityAtPath(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return ErrorFromErrno(errno);
    identity = IdentityFrom(info);
    return 0;
}

}  // namespace

const FileCalls kSystemFileCalls{Open,     Size,  Read,    Write,  SetSize,          Close,         Flush,
                                 WriteOut, Zeros, OpenNew, Rename, IdentityOfHandle, IdentityAtPath};

}  // namespace os
