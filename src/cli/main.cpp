// tessaly-cli: the program entry.
#include "cli/command_line.h"
#include "console/console.h"
#include "console/process.h"

// Prepares the process first, then returns RunCommandLine's status as the exit code.
int main(int argc, char** argv) {
    os::PrepareProcess();
    return cli::RunCommandLine(os::ProgramArguments(argc, argv));
}
