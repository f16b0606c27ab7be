// Default paths on Windows: the local file the form offers is in C:\Downloads.
#include "rtl/paths.h"

std::string DefaultLocalFilePath(const std::string& fileName) { return "C:\\Downloads\\" + fileName; }
