// The process over POSIX: /dev/null on closed standard descriptors, SIGPIPE and SIGXFSZ ignored,
// and SIGINT taken by a thread of its own with sigwait, so that the words it says are written by
// ordinary code, not by a signal handler.
#include "console/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace os {

void PrepareProcess() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, which is this one: those below it are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) {
            dup2(opened, fd);
            ::close(opened);
        }
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void OnInterrupt(std::function<void()> stopped) {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    // Blocked here, and so in every thread started from now on: only sigwait takes it.
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::thread([interrupt, stopped = std::move(stopped)] {
        int signalNumber = 0;
        while (sigwait(&interrupt, &signalNumber) != 0) {
        }
        // A second Ctrl-C ends the process as Ctrl-C does by itself.
        signal(SIGINT, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
        stopped();
        _exit(130);
    }).detach();
}

}  // namespace os
