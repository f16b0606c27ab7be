// Default paths on Linux: the downloads folder is ~/Downloads.
#include "rtl/paths.h"

#include "rtl/posix/home_folder.h"

std::string DefaultLocalFilePath(const std::string& fileName) {
    return HomeFolder() + "/Downloads/" + fileName;
}

std::string DefaultNetrcPath() {
    const std::string home = HomeFolder();
    return home.empty() ? std::string() : home + "/.netrc";
}
