// The folder calls over POSIX: lstat for an entry itself, realpath for where a path leads, and new
// files made with O_EXCL and O_NOFOLLOW, so that no link, not even one that leads nowhere, is
// followed to make one.
#include "rtl/os_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "rtl/posix/error_code.h"

namespace os {

int EntryExists(const std::string& path, bool& exists) {
    struct stat info {};
    exists = lstat(path.c_str(), &info) == 0;
    if (exists || errno == ENOENT || errno == ENOTDIR) return 0;
    return ErrorFromErrno(errno);
}

int EntryKindOf(const std::string& path, EntryKind& kind) {
    struct stat info {};
    kind = EntryKind::None;
    if (lstat(path.c_str(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : ErrorFromErrno(errno);
    kind = S_ISLNK(info.st_mode)   ? EntryKind::Link
           : S_ISREG(info.st_mode) ? EntryKind::PlainFile
                                   : EntryKind::Other;
    return 0;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int ResolvePath(const std::string& path, std::string& resolved) {
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    if (!real) return ErrorFromErrno(errno);
    resolved = real.get();
    return 0;
}

char FolderSeparator() { return '/'; }

std::string NamePartProblem(std::string_view part) {
    if (part.empty()) return "it has an empty part";
    if (part.find('\0') != std::string_view::npos) return "it holds a zero byte";
    if (part.size() > NAME_MAX) return "a part of it is longer than a name may be";
    return {};
}

int MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0777) == 0) return 0;
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    return ErrorFromErrno(error);
}

int CreateNewFile(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return ErrorFromErrno(errno);
    return ::close(fd) == 0 ? 0 : ErrorFromErrno(errno);
}

int RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : ErrorFromErrno(errno); }

int IsFolder(const std::string& path, bool& folder) {
    struct stat info {};
    folder = false;
    if (stat(path.c_str(), &info) == 0) {
        folder = S_ISDIR(info.st_mode);
        return 0;
    }
    return errno == ENOENT || errno == ENOTDIR ? 0 : ErrorFromErrno(errno);
}

int ListFiles(const std::string& folder, std::vector<std::string>& names) {
    struct Closing {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    const std::unique_ptr<DIR, Closing> dir(opendir(folder.c_str()));
    if (!dir) return ErrorFromErrno(errno);
    const int fd = dirfd(dir.get());
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) return errno == 0 ? 0 : ErrorFromErrno(errno);
        struct stat info {};
        if (fstatat(fd, entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(entry->d_name);
    }
}

}  // namespace os
