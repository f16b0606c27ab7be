// The common options and the parsers that take each value once, refusing a bad one before anything
// is opened, each message naming the option.
#include "cli/options.h"

#include <limits>

#include "cli/numbers.h"
#include "engine/http/trust_file.h"
#include "rtl/exception.h"

namespace cli {
namespace {

// More connections than this to one server is an attack, not a check.
constexpr int64_t kMostJobs = 64;
constexpr int64_t kLongestTimeout = 24 * 3600;

TakeValue NonEmpty(std::string& target, const std::string& what) {
    return [&target, what](const std::string& text) {
        if (text.empty()) throw UsageError("the name of " + what + " is empty");
        target = text;
    };
}

}  // namespace

engine::JobSettings CommonOptions::Settings(const engine::Url& url) const {
    engine::JobSettings settings;
    settings.Address = url;
    settings.ConnectTo = ConnectTo;
    settings.Jobs = static_cast<int>(Jobs);
    settings.TimeoutSeconds = static_cast<int>(TimeoutSeconds);
    settings.KeepAlive = !NoKeepAlive;
    if (!CaCert.empty()) settings.Tls = engine::TrustFromFile(CaCert);
    settings.Tls.Verify = !Insecure;
    return settings;
}

CLI::Option* AddCountOption(CLI::App& command, const std::string& names, int64_t& value, int64_t min,
                            int64_t max, const std::string& help) {
    return AddValueOption(command, names, "N", help, [&value, min, max](const std::string& text) {
        const std::optional<int64_t> count = ParseCount(text);
        if (!count) throw UsageError("'" + text + "' is not a count (digits, then K, M or G if you like)");
        if (*count < min || *count > max) {
            const std::string limit = max == std::numeric_limits<int64_t>::max()
                                          ? "at least " + CountText(min)
                                          : "from " + CountText(min) + " to " + CountText(max);
            throw UsageError(text + " is out of range: " + limit);
        }
        value = *count;
    });
}

CLI::Option* AddUrlOption(CLI::App& command, const std::string& names, std::optional<engine::Url>& url,
                          const std::string& help) {
    return AddValueOption(command, names, "URL", help,
                          [&url](const std::string& text) { url = engine::ParseUrl(text); });
}

CLI::Option* AddUrlArgument(CLI::App& command, engine::Url& url) {
    return AddPositional(command, "URL", "the server's copy: http://host[:port]/path, or https://...",
                         [&url](const std::string& text) { url = engine::ParseUrl(text); });
}

CLI::Option* AddFileArgument(CLI::App& command, std::string& path) {
    return AddPositional(command, "FILE", "the local copy", NonEmpty(path, "the local file"));
}

void AddCommonOptions(CLI::App& command, CommonOptions& options) {
    const std::string group = "Common options (before or after the command)";
    AddValueOption(command, "--connect-to", "HOST:PORT",
                   "connect to HOST:PORT instead; the URL's host stays in the Host line",
                   [&options](const std::string& text) {
                       if (text.empty()) throw UsageError("'' is not HOST:PORT");
                       options.ConnectTo = engine::ParseConnectTo(text);
                   })
        ->group(group);
    AddCountOption(command, "-j,--jobs", options.Jobs, 1, kMostJobs,
                   "connections at once (default 4; 1: one at a time)")
        ->group(group);
    AddCountOption(command, "--timeout", options.TimeoutSeconds, 1, kLongestTimeout,
                   "seconds to wait for a connection, and for the server to go on (default 30)")
        ->type_name("SECONDS")
        ->group(group);
    AddFlag(command, "--no-keep-alive", options.NoKeepAlive, "a fresh connection for every request")
        ->group(group);
    AddValueOption(command, "--cacert", "FILE",
                   "trust the certificates in this PEM file instead of the system's",
                   NonEmpty(options.CaCert, "the certificates' file"))
        ->group(group);
    AddFlag(
        command, "-k,--insecure", options.Insecure,
        "take any certificate an https server shows, unchecked (anyone on the way can pose as the server)")
        ->group(group);
    AddFlag(command, "--json", options.Json,
            "one JSON object per line on the standard output, instead of text")
        ->group(group);
    AddFlag(command, "-q,--quiet", options.Quiet, "no progress line")->group(group);
    AddFlag(command, "-v,--verbose", options.Verbose,
            "say also what the published files held that was not used (headers a control file has that "
            "this program does not know)")
        ->group(group);
}

void RequireConsistent(const CommonOptions& options) {
    if (options.Insecure && !options.CaCert.empty())
        throw UsageError("--insecure: it takes any certificate: give --insecure or --cacert, not both");
}

}  // namespace cli
