// What every job of the engine is told: where the server's copy is, how to reach it, and how
// many connections it may use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/http/endpoint.h"
#include "engine/http/transport.h"
#include "engine/http/url.h"

namespace engine {
struct JobSettings {
    Url Address;                // the server's copy
    ConnectOverride ConnectTo;  // connect there instead, the address's host stays in the Host
                                // line; no host: the address's own
    // The user name and password for the address's server (Basic authentication); the address's
    // own user:password@ when none is given otherwise.
    std::optional<Credentials> Login;
    std::vector<HeaderLine> Headers;  // added to every request (-H)
    ProxySettings Proxies;
    int Jobs = 4;             // connections at once, at least 1
    int TimeoutSeconds = 30;  // connect limit, and the longest silence while an answer is awaited
    bool KeepAlive = true;    // false: a fresh connection for every request
    bool AskDigests = false;  // requests ask for the file's digests (Want-Digest, Want-Repr-Digest)
    os::TlsTrust Tls;         // the certificates https servers may show: the system's by default
};

// What a job tells its caller while it runs, always on the caller's thread.
struct JobEvents {
    // Work done of all: bytes or probes, as the job counts it. total is 0 while unknown.
    std::function<void(int64_t done, int64_t total)> Progress;
    // A line for the user that is not data: a redirect followed, a size that differs.
    std::function<void(const std::string& line)> Notice;
    // A line said only when the user asks for more (--verbose): what a published file held that
    // was read but not used.
    std::function<void(const std::string& line)> Detail;
};

// The client settings a job's connections use: the time-out for connects and for silence.
ClientSettings ClientSettingsOf(const JobSettings& settings);
// The way the job's connections reach its server.
Route RouteOf(const JobSettings& settings);

}  // namespace engine
