// The user's home folder on POSIX systems: where the downloads folder and the settings are found.
#pragma once

#include <string>

// $HOME when it is set and not empty, otherwise the folder of the user's account entry; empty
// when there is neither.
std::string HomeFolder();
