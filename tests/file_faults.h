// Faults of the local file system that the repair's tests provoke: a file this process may not
// write, and writes refused past an offset. Each is undone when it goes out of scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

// Makes a file unwritable: the read-only attribute or permission bits, and for root, who is not
// refused by permission bits, the immutable flag where the system grants it. Made() tells whether
// a write opening is really refused now.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(std::string path) : path_(std::move(path)) {
        namespace fs = std::filesystem;
        fs::permissions(path_, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
#ifndef _WIN32
        if (geteuid() == 0) immutable_ = SetImmutable(true);
#endif
        made_ = !std::fstream(path_, std::ios::in | std::ios::out | std::ios::binary).is_open();
    }
    ~ReadOnlyFile() {
#ifndef _WIN32
        if (immutable_) SetImmutable(false);
#endif
        std::filesystem::permissions(path_, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
    bool Made() const { return made_; }

private:
#ifndef _WIN32
    bool SetImmutable(bool on) const {
        const int fd = open(path_.c_str(), O_RDONLY);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        close(fd);
        return done;
    }
    bool immutable_ = false;
#endif
    std::string path_;
    bool made_ = false;
};

// While it lives, writes of this process reach no byte at or past limit: the file system refusing
// a write in the middle of a patch. Active() is false where the system has no such limit.
class WriteLimit {
public:
    explicit WriteLimit(uint64_t limit) {
#ifndef _WIN32
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);  // the refusal, not the signal, is wanted
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(limit);
        active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
#else
        (void)limit;
#endif
    }
    ~WriteLimit() {
#ifndef _WIN32
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
#endif
    }
    WriteLimit(const WriteLimit&) = delete;
    WriteLimit& operator=(const WriteLimit&) = delete;
    bool Active() const { return active_; }

private:
#ifndef _WIN32
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
#endif
    bool active_ = false;
};
