// The common options and the checks that refuse a bad value before anything is opened, each
// message naming the option.
#include "cli/options.h"

#include <limits>

#include "cli/numbers.h"
#include "engine/http/trust_file.h"
#include "engine/http/url.h"
#include "rtl/exception.h"

namespace cli {
namespace {

// More connections than this to one server is an attack, not a check.
constexpr int64_t kMostJobs = 64;
constexpr int64_t kLongestTimeout = 24 * 3600;

// "HOST:PORT", "[IPv6]:PORT": empty when it is one, else what is wrong.
std::string HostPortProblem(const std::string& text) {
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) return "'" + text + "' is not HOST:PORT";
    const std::string host = text.substr(0, colon);
    const std::string port = text.substr(colon + 1);
    if (host.empty() || host == "[]") return "'" + text + "' names no host";
    const bool bracketed = host.front() == '[';
    if (bracketed != (host.back() == ']') || (!bracketed && host.find(':') != std::string::npos))
        return "'" + text + "': an IPv6 address is written in brackets, [::1]:8080";
    for (const char c : host)
        if (static_cast<unsigned char>(c) <= ' ' || c == '/' || c == '@')
            return "'" + text + "' holds a character no host name has";
    const std::optional<int64_t> number =
        port.find_first_not_of("0123456789") == std::string::npos && !port.empty() ? ParseCount(port)
                                                                                   : std::nullopt;
    if (!number || *number < 1 || *number > 65535)
        return "'" + text + "': the port is a number from 1 to 65535";
    return {};
}

}  // namespace

engine::JobSettings CommonOptions::Settings(const std::string& url) const {
    engine::JobSettings settings;
    settings.Address = engine::ParseUrl(url);
    settings.ConnectTo = ConnectTo;
    settings.Jobs = static_cast<int>(Jobs);
    settings.TimeoutSeconds = static_cast<int>(TimeoutSeconds);
    settings.KeepAlive = !NoKeepAlive;
    if (!CaCert.empty()) settings.Tls = engine::TrustFromFile(CaCert);
    settings.Tls.Verify = !Insecure;
    return settings;
}

CLI::Option* AddCountOption(CLI::App& command, const std::string& name, int64_t& value, int64_t min,
                            int64_t max, const std::string& help) {
    // The text becomes the plain decimal count before CLI11 converts it, so any suffix works.
    const auto toDecimal = [min, max](std::string& text) -> std::string {
        const std::optional<int64_t> count = ParseCount(text);
        if (!count) return "'" + text + "' is not a count (digits, then K, M or G if you like)";
        if (*count < min || *count > max) {
            const std::string limit = max == std::numeric_limits<int64_t>::max()
                                          ? "at least " + CountText(min)
                                          : "from " + CountText(min) + " to " + CountText(max);
            return text + " is out of range: " + limit;
        }
        text = std::to_string(*count);
        return {};
    };
    return command.add_option(name, value, help)->type_name("N")->transform(CLI::Validator(toDecimal, ""));
}

CLI::Option* AddUrlArgument(CLI::App& command, std::string& url) {
    const auto problem = [](const std::string& text) -> std::string {
        try {
            engine::ParseUrl(text);
            return {};
        } catch (const Exception& e) {
            return e.Message();
        }
    };
    return command.add_option("URL", url, "the server's copy: http://host[:port]/path, or https://...")
        ->required()
        ->type_name("")
        ->check(CLI::Validator(problem, ""));
}

CLI::Option* AddFileArgument(CLI::App& command, std::string& path) {
    const auto problem = [](const std::string& text) -> std::string {
        return text.empty() ? "the name of the local file is empty" : std::string();
    };
    return command.add_option("FILE", path, "the local copy")
        ->required()
        ->type_name("")
        ->check(CLI::Validator(problem, ""));
}

void AddCommonOptions(CLI::App& command, CommonOptions& options) {
    const std::string group = "Common options";
    command
        .add_option("--connect-to", options.ConnectTo,
                    "connect to HOST:PORT instead; the URL's host stays in the Host line")
        ->type_name("HOST:PORT")
        ->check(CLI::Validator(HostPortProblem, ""))
        ->group(group);
    AddCountOption(command, "--jobs", options.Jobs, 1, kMostJobs,
                   "connections at once (default 4; 1: one at a time)")
        ->group(group);
    AddCountOption(command, "--timeout", options.TimeoutSeconds, 1, kLongestTimeout,
                   "seconds to wait for a connection, and for the server to go on (default 30)")
        ->type_name("SECONDS")
        ->group(group);
    command.add_flag("--no-keep-alive", options.NoKeepAlive, "a fresh connection for every request")
        ->group(group);
    const auto named = [](const std::string& text) -> std::string {
        return text.empty() ? "the name of the certificates' file is empty" : std::string();
    };
    command
        .add_option("--cacert", options.CaCert,
                    "trust the certificates in this PEM file instead of the system's")
        ->type_name("FILE")
        ->check(CLI::Validator(named, ""))
        ->group(group);
    command
        .add_flag("--insecure", options.Insecure,
                  "take any certificate an https server shows, unchecked (anyone on the way can pose as the "
                  "server)")
        ->group(group);
    // Said here rather than with CLI11's excludes, which would clutter the help.
    command.parse_complete_callback([&options] {
        if (options.Insecure && !options.CaCert.empty())
            throw CLI::ValidationError("--insecure",
                                       "it takes any certificate: give --insecure or --cacert, not both");
    });
    command
        .add_flag("--json", options.Json, "one JSON object per line on the standard output, instead of text")
        ->group(group);
    command.add_flag("--quiet", options.Quiet, "no progress line")->group(group);
}

}  // namespace cli
