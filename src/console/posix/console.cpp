// The console services over POSIX: the arguments are bytes already, a terminal is what isatty says.
#include "console/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace os {
namespace {

// Maps each output stream to its file descriptor and asks the system about it or writes to it
// directly, with no buffer of its own, so text goes out in the order of the calls.
int Descriptor(OutputStream stream) { return stream == OutputStream::Out ? STDOUT_FILENO : STDERR_FILENO; }

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) { return {argv, argv + argc}; }

bool IsTerminal(OutputStream stream) { return isatty(Descriptor(stream)) == 1; }

int TerminalWidth(OutputStream stream) {
    if (!IsTerminal(stream)) return 0;
    winsize size{};
    if (ioctl(Descriptor(stream), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

bool WriteText(OutputStream stream, std::string_view text) {
    const int fd = Descriptor(stream);
    while (!text.empty()) {
        // A pipe or terminal may take only part of the text, so the loop goes on with the rest.
        const ssize_t written = write(fd, text.data(), text.size());
        if (written < 0) {
            // A signal arrived before anything was written, so the same bytes are tried again.
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

}  // namespace os
