// The words this system's own tools give for an error number of the file and socket calls
// (Windows-numbered on every platform: os_file.h, net/socket_error.h), for the command line, which
// speaks as the system's tools do; the window keeps its own words. One implementation per platform.
#pragma once

#include <string>

namespace os {

// On Linux strerror's words with a small first letter, as coreutils and curl show them ("no such
// file or directory", "connection refused"); on Windows FormatMessage's sentence ("The system
// cannot find the file specified.").
std::string ErrorWords(int code);

}  // namespace os
