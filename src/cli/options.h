// The options every command takes, and the kinds of value the commands' own options hold: counts
// with K, M or G, the server's address, the local file.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>

#include "engine/job_settings.h"

namespace cli {
struct CommonOptions {
    std::string ConnectTo;
    int64_t Jobs = 4;
    int64_t TimeoutSeconds = 30;
    bool NoKeepAlive = false;
    std::string CaCert;     // PEM certificates trusted instead of the system's store
    bool Insecure = false;  // no check of the server's certificate at all
    bool Json = false;
    bool Quiet = false;

    // What a job of the engine is told, for the server's copy at url (already checked).
    engine::JobSettings Settings(const std::string& url) const;
};

// Declares the common options on a command, so each command's --help lists them.
void AddCommonOptions(CLI::App& command, CommonOptions& options);

// An option holding a count ("4096", "64K", "1M"), from min to max.
CLI::Option* AddCountOption(CLI::App& command, const std::string& name, int64_t& value, int64_t min,
                            int64_t max, const std::string& help);
// The positional URL, refused at once when it is not an address the engine can reach.
CLI::Option* AddUrlArgument(CLI::App& command, std::string& url);
// The positional FILE: the local copy.
CLI::Option* AddFileArgument(CLI::App& command, std::string& path);

}  // namespace cli
