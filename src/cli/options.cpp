// The common options and the parsers that take each value once, refusing a bad one before anything
// is opened, each message naming the option.
#include "cli/options.h"

#include <cstdlib>
#include <limits>

#include "cli/numbers.h"
#include "engine/http/trust_file.h"
#include "rtl/exception.h"
#include "rtl/paths.h"

namespace cli {
namespace {

// More connections than this to one server is an attack, not a check.
constexpr int64_t kMostJobs = 64;
// One day, 86400 seconds, which also fits the int that Settings casts the timeout to.
constexpr int64_t kLongestTimeout = 24 * 3600;

// The environment's value of a variable, through the standard library.
std::optional<std::string> Variable(const char* name) {
    // An unset variable gives nothing, while one set to an empty value gives an empty string, so
    // the caller can tell them apart. The text is copied because a later change to the environment
    // may invalidate getenv's pointer.
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// The parser returned keeps a reference to target, which has to outlive parsing, but its own copy
// of what, since callers pass a temporary. An empty text throws before target is touched.
TakeValue NonEmpty(std::string& target, const std::string& what) {
    return [&target, what](const std::string& text) {
        if (text.empty()) throw UsageError("the name of " + what + " is empty");
        target = text;
    };
}

}  // namespace

// Builds the settings of one job from the options, the URL and the environment. The login comes
// from the first source that has one: --user, a name and password in the URL, then netrc; a name
// alone in the URL is the last resort.
engine::JobSettings CommonOptions::Settings(const engine::Url& url, Output& output) const {
    engine::JobSettings settings;
    settings.Address = url;
    settings.ConnectTo = ConnectTo;
    if (User) {
        settings.Login = User;
    } else if (!url.User.empty() && url.Password) {
        settings.Login = engine::Credentials{url.User, *url.Password};
    } else if (Netrc || !NetrcFile.empty()) {
        // A file named with --netrc-file is enough to turn netrc on, and it wins over the default
        // path when --netrc is given too.
        const std::string path = !NetrcFile.empty() ? NetrcFile : DefaultNetrcPath();
        // Without --netrc-file, a home folder without a netrc file holds no credentials.
        std::optional<std::string> text;
        try {
            if (!path.empty()) text = engine::ReadNetrcFile(path);
        } catch (const Exception&) {
            // A file the user named has to be readable, so its error goes on to the caller; for
            // the default path the error is dropped and text stays empty.
            if (!NetrcFile.empty()) throw;
        }
        if (text) settings.Login = engine::NetrcCredentials(*text, url.Host, url.User);
    }
    // This comes after netrc so that a URL holding only a user name can first get its password
    // there. If nothing was found, the name is sent with an empty password.
    if (!settings.Login && !url.User.empty()) settings.Login = engine::Credentials{url.User, ""};
    settings.Headers = Headers;
    settings.Proxies = engine::ProxiesFromEnvironment(Variable);
    // The environment is read first and the options then replace it. An empty --proxy leaves Proxy
    // set but holding no proxy, so this line clears both proxies the environment gave.
    if (Proxy) settings.Proxies.ForHttp = settings.Proxies.ForHttps = *Proxy;
    if (NoProxy) settings.Proxies.NoProxy = *NoProxy;
    // A password that anyone on the way can read is said for every job, as --insecure is.
    const std::optional<engine::Proxy> proxy = engine::ProxyFor(settings.Proxies, url);
    if (settings.Login && !url.Tls())
        output.Message("tessaly-cli: warning: the password for " + url.HostHeader() +
                       " goes to it unencrypted (http://): anyone on the way can read it");
    if (proxy && proxy->Login)
        output.Message("tessaly-cli: warning: the password for the proxy " + proxy->Text() +
                       " goes to it unencrypted: anyone on the way can read it");
    // AddCommonOptions limits the parsed values to 64 connections and 86400 seconds, so the casts
    // lose nothing.
    settings.Jobs = static_cast<int>(Jobs);
    settings.TimeoutSeconds = static_cast<int>(TimeoutSeconds);
    settings.KeepAlive = !NoKeepAlive;
    if (!CaCert.empty()) settings.Tls = engine::TrustFromFile(CaCert);
    // Set after the trust file is loaded, because that assignment replaces the whole Tls value and
    // would overwrite an earlier Verify.
    settings.Tls.Verify = !Insecure;
    return settings;
}

// The parser writes value only after both checks pass, so a refused text leaves the default in
// place. The bounds are copied into it, but value is held by reference and has to outlive parsing.
CLI::Option* AddCountOption(CLI::App& command, const std::string& names, int64_t& value, int64_t min,
                            int64_t max, const std::string& help) {
    return AddValueOption(command, names, "N", help, [&value, min, max](const std::string& text) {
        const std::optional<int64_t> count = ParseCount(text);
        if (!count) throw UsageError("'" + text + "' is not a count (digits, then K, M or G if you like)");
        if (*count < min || *count > max) {
            // "--jobs 100" is answered with "100 is out of range: from 1 to 64". When the maximum
            // is the largest 64-bit number, only the lower bound is worth telling.
            const std::string limit = max == std::numeric_limits<int64_t>::max()
                                          ? "at least " + CountText(min)
                                          : "from " + CountText(min) + " to " + CountText(max);
            throw UsageError(text + " is out of range: " + limit);
        }
        value = *count;
    });
}

// The optional stays empty when the option is not given, so the job can tell an address the user
// chose from the default one.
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

// Each parser writes into the same CommonOptions, which has to outlive parsing. Every option gets
// the same group name so that the help lists them together, apart from the command's own.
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
    // The value goes through ParseCount, so a suffix works here too: 2K is 2048 seconds. The type
    // name set below replaces the "N" that AddCountOption gives.
    AddCountOption(
        command, "--timeout", options.TimeoutSeconds, 1, kLongestTimeout,
        "seconds to wait for a connection, for the server to go on, and for an answer's head whole "
        "(default 30)")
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
    AddValueOption(command, "-u,--user", "USER:PASSWORD",
                   "the user name and password for the server (Basic), in place of the URL's own",
                   [&options](const std::string& text) { options.User = engine::ParseUserPassword(text); })
        ->group(group);
    AddFlag(
        command, "-n,--netrc", options.Netrc,
        "the user name and password for the server from ~/.netrc, when neither --user nor the URL gives them")
        ->group(group);
    AddValueOption(command, "--netrc-file", "FILE", "as --netrc, from this file",
                   NonEmpty(options.NetrcFile, "the netrc file"))
        ->group(group);
    AddValueOption(
        command, "-H,--header", "'NAME: VALUE'",
        "add this line to every request, or replace the program's own of that name ('NAME:' leaves it out); "
        "may be given more than once",
        [&options](const std::string& text) { options.Headers.push_back(engine::ParseHeaderLine(text)); })
        ->group(group);
    AddValueOption(command, "-x,--proxy", "[http://][USER:PASSWORD@]HOST[:PORT]",
                   "go through this HTTP proxy (port 1080 unless given; \"\": none), in place of http_proxy, "
                   "https_proxy and all_proxy",
                   [&options](const std::string& text) {
                       options.Proxy =
                           text.empty() ? std::optional<engine::Proxy>() : engine::ParseProxy(text);
                   })
        ->group(group);
    // An empty text is accepted here, unlike for the file names: it counts as given and replaces
    // no_proxy with an empty list.
    AddValueOption(
        command, "--noproxy", "HOSTS",
        "reach these hosts (comma-separated; a domain holds its hosts; *: every one) without a proxy, in "
        "place of no_proxy",
        [&options](const std::string& text) { options.NoProxy = text; })
        ->group(group);
    AddFlag(command, "-v,--verbose", options.Verbose,
            "say also what the published files held that was not used (headers a control file has that "
            "this program does not know)")
        ->group(group);
}

// The two options can come in either order, so the pair can be judged only after parsing. Together
// they would make Settings load the certificates and then turn verification off, leaving --cacert
// without effect.
void RequireConsistent(const CommonOptions& options) {
    if (options.Insecure && !options.CaCert.empty())
        throw UsageError("--insecure: it takes any certificate: give --insecure or --cacert, not both");
}

}  // namespace cli
