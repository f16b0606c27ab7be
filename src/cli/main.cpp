// tessaly-cli: the program entry.
#include "cli/command_line.h"
#include "console/console.h"

int main(int argc, char** argv) { return cli::RunCommandLine(os::ProgramArguments(argc, argv)); }
