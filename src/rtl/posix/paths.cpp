// Default paths on Linux: the downloads folder is ~/Downloads.
#include <cstdlib>

#include "rtl/paths.h"

std::string DefaultLocalFilePath(const std::string& fileName) {
    const char* home = std::getenv("HOME");
    const std::string folder = home != nullptr && *home != '\0' ? std::string(home) : std::string();
    return folder + "/Downloads/" + fileName;
}
