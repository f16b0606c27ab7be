// Where the user's files are by default on this platform.
#pragma once

#include <string>

// The named file in the user's downloads folder.
std::string DefaultLocalFilePath(const std::string& fileName);
// The netrc file that holds the user's passwords for servers, where curl finds it: .netrc in the
// home folder; on Windows the home folder is HOME, else USERPROFILE, and _netrc is taken when
// there is no .netrc. Empty when no home folder is known.
std::string DefaultNetrcPath();
