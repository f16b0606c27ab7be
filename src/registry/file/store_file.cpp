// The registry file on POSIX systems: location, whole reads, access tests, atomic replacement.
#include "registry/file/store_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "rtl/posix/home_folder.h"

namespace registry_file {
namespace {

// Locates the store file and reads, probes and replaces it through POSIX calls. StorePath gives
// the path the other functions take. A save needs the folder to exist first, then a StoreLock on
// it, and only then ReplaceStore, which refuses to run unless the lock is held. The lock sits on
// the folder because each rename puts a new file under the store's name, and a lock on the old
// file would no longer guard it. The folder of a bare file name is "." and that of "/x" is "/".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // write may take fewer bytes than offered: if 4 of 10 are taken, the next call starts at
        // offset 4 and offers 6.
        const ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

std::string StorePath() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // An empty variable fails this test too and falls back to the home folder.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        base = home + "/.config";
    }
    const std::string path = base + "/Brennick/Tessaly.reg";
    struct stat link {};
    // lstat describes the link itself; stat would follow it and never report one.
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // realpath allocates its result with malloc, hence free as the deleter. It gives null when
        // the target cannot be resolved, and the link's own path is then returned.
        const std::unique_ptr<char, decltype(&std::free)> target(realpath(path.c_str(), nullptr), &std::free);
        if (target) return target.get();
    }
    return path;
}

ReadResult ReadStore(const std::string& path, std::string& bytes) {
    bytes.clear();
    // O_NONBLOCK keeps the open from waiting for a writer if the path names a pipe; the
    // regular-file test then turns it away.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ReadResult::Missing : ReadResult::Failed;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    char buffer[65536];
    while (ok) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        // Zero marks the end of the file, a negative count an error; bytes read before an error
        // stay in the output.
        if (count <= 0) {
            ok = count == 0;
            break;
        }
        bytes.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
    return ok ? ReadResult::Read : ReadResult::Failed;
}

bool StoreOpensReadWrite(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info {};
    const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    close(fd);
    return regular && faccessat(AT_FDCWD, FolderOf(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

bool CreateStoreFolder(const std::string& path) {
    const std::string folder = FolderOf(path);
    // For "/a/b" the steps are "/a" and "/a/b"; starting at 1 skips the empty text before the
    // leading slash.
    for (size_t end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/') continue;
        const std::string step = folder.substr(0, end);
        struct stat info {};
        if (stat(step.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return false;
        } else if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
            return false;
        }
    }
    // mkdir's EEXIST is accepted above because another process may create the same step first, so
    // the result is checked once more here.
    struct stat info {};
    return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

StoreLock::StoreLock(const std::string& path) {
    folder_ = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    int result;
    while ((result = flock(folder_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
        close(folder_);
        folder_ = -1;
    }
}

StoreLock::~StoreLock() {
    if (folder_ >= 0) close(folder_);  // closing releases the lock
}

bool ReplaceStore(const StoreLock& lock, const std::string& path, const std::string& bytes) {
    if (!lock.Held()) return false;
    // rename works only within one file system, so the temporary file stays in the store's folder.
    const std::string temporary = path + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return false;
    struct stat old {};
    bool ok = stat(path.c_str(), &old) != 0 || fchmod(fd, old.st_mode & 07777) == 0;
    // The contents are flushed before the rename, or a crash could leave the store's name on
    // incomplete data.
    ok = ok && WriteAll(fd, bytes) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even after an earlier step has failed.
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    // The rename is only lasting once the folder's entry is on disk.
    return fsync(lock.Folder()) == 0;
}

}  // namespace registry_file
