// The commands of the command line. Each one lives in a file of its own, declares its subcommand
// and options, and says how it runs; command_line.cpp lists them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>

#include "cli/options.h"
#include "cli/output.h"

namespace cli {
// The exit statuses, as cmp has them.
enum ExitStatus : int {
    kExitSame = 0,     // every probe agrees, the repair is done, the mended copy is verified or sampled clean
    kExitDiffer = 1,   // some of the file differs from the server's copy (after a mend: damage remains)
    kExitTrouble = 2,  // the job could not be made: usage, network, server, local file
};

struct Command {
    CLI::App* App = nullptr;
    // How it is called, for the hint after a usage error: "tessaly-cli check URL FILE [...]".
    std::string Usage;
    // Runs the command once its options are parsed; returns the exit status. A failure is an
    // exception with the message a user reads.
    std::function<int(const CommonOptions& common, Output& output)> Run;
};

Command AddCheckCommand(CLI::App& app, CommonOptions& common);
Command AddRepairCommand(CLI::App& app, CommonOptions& common);
Command AddMendCommand(CLI::App& app, CommonOptions& common);
Command AddPublishCommand(CLI::App& app, CommonOptions& common);

}  // namespace cli
