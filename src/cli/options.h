// The options every command takes, and the kinds of value the commands' own options hold: counts
// with K, M or G, web addresses, the local file. Each is parsed once, as it is met, into the typed
// value the engine is handed.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/arguments.h"
#include "cli/output.h"
#include "engine/http/credentials.h"
#include "engine/http/endpoint.h"
#include "engine/http/header_line.h"
#include "engine/http/proxy.h"
#include "engine/http/url.h"
#include "engine/job_settings.h"

namespace cli {
struct CommonOptions {
    engine::ConnectOverride ConnectTo;  // no host: none
    int64_t Jobs = 4;
    int64_t TimeoutSeconds = 30;
    bool NoKeepAlive = false;
    std::string CaCert;     // PEM certificates trusted instead of the system's store
    bool Insecure = false;  // no check of the server's certificate at all
    bool Json = false;
    bool Quiet = false;
    bool Verbose = false;  // also what published files held that was read but not used
    // The way to the server, as curl takes it.
    std::optional<engine::Credentials> User;            // --user
    bool Netrc = false;                                 // --netrc: ~/.netrc
    std::string NetrcFile;                              // --netrc-file
    std::vector<engine::HeaderLine> Headers;            // -H, in their order
    std::optional<std::optional<engine::Proxy>> Proxy;  // --proxy; "": none, whatever the
                                                        // environment says
    std::optional<std::string> NoProxy;                 // --noproxy

    // What a job of the engine is told, for the server's copy at url: the credentials (--user, else
    // the address's own, else the netrc file's for its host), the proxies (--proxy, else the
    // environment's). Reads the --cacert and netrc files. What the user should know of them (a
    // password that goes unencrypted) is said to output.
    engine::JobSettings Settings(const engine::Url& url, Output& output) const;
};

// Declares the common options on the program and on each command, so that they may stand before
// or after the command, and each command's --help lists them.
void AddCommonOptions(CLI::App& command, CommonOptions& options);
// Refuses what the common options cannot mean together; called once every argument is parsed.
void RequireConsistent(const CommonOptions& options);

// An option holding a count ("4096", "64K", "1M"), from min to max.
CLI::Option* AddCountOption(CLI::App& command, const std::string& names, int64_t& value, int64_t min,
                            int64_t max, const std::string& help);
// An option holding a web address that the engine can reach.
CLI::Option* AddUrlOption(CLI::App& command, const std::string& names, std::optional<engine::Url>& url,
                          const std::string& help);
// The positional URL: the server's copy, refused at once when it is not an address the engine can
// reach.
CLI::Option* AddUrlArgument(CLI::App& command, engine::Url& url);
// The positional FILE: the local copy.
CLI::Option* AddFileArgument(CLI::App& command, std::string& path);

}  // namespace cli
