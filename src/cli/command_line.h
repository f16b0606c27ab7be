// The command line: the arguments parsed, the command run, its exit status.
#pragma once

#include <string>
#include <vector>

namespace cli {
// arguments: as the user gave them, in UTF-8, the program's name first. Returns the exit status.
int RunCommandLine(const std::vector<std::string>& arguments);

}  // namespace cli
