// Where the user's files are by default on this platform.
#pragma once

#include <string>

// The named file in the user's downloads folder.
std::string DefaultLocalFilePath(const std::string& fileName);
