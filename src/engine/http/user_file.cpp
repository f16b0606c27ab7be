// Reading a small file a user named.
#include "engine/http/user_file.h"

#include "rtl/error_words.h"
#include "rtl/exception.h"
#include "rtl/os_file.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"

namespace engine {
// Opens the file, refuses it when its size is above the caller's limit, and reads it from the
// start in one call. A failing OS call ends in an Exception with the system's words for the error.
std::string ReadUserFile(const std::string& path, int64_t largest, const std::string& what,
                         const std::string& holder) {
    const auto refuse = [&](const std::string& why) {
        return Exception("cannot read " + what + " " + path + ": " + why);
    };
    os::FileHandle file = os::kNoFile;
    if (const int error = os::OpenFile(path, os::FileAccess::Read, os::FileShare::ReadWrite, file))
        throw refuse(os::ErrorWords(error));
    // Placed after the successful open, so the throws below close the file too.
    const ScopeExit close([file] { os::CloseFile(file); });
    int64_t size = 0;
    if (const int error = os::FileSize(file, size)) throw refuse(os::ErrorWords(error));
    // Tested before the buffer is allocated; a file of exactly largest bytes passes.
    if (size > largest) throw refuse("it holds " + IntToStr(size) + " bytes, more than " + holder + " does");
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t done = 0;
    if (const int error = os::ReadAt(file, 0, bytes.data(), bytes.size(), done))
        throw refuse(os::ErrorWords(error));
    // The file is shared with writers and may shrink after its size was taken; this cuts off the
    // zero bytes left unread.
    bytes.resize(done);
    return bytes;
}

}  // namespace engine
