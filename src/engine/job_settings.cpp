// What a job's settings mean for its connections.
#include "engine/job_settings.h"

#include <algorithm>

namespace engine {
ClientSettings ClientSettingsOf(const JobSettings& settings) {
    ClientSettings client;
    // Seconds beyond what a wait can count in milliseconds are no limit a user could tell apart.
    const int milliseconds =
        static_cast<int>(std::clamp<int64_t>(int64_t{settings.TimeoutSeconds} * 1000, 0, 1 << 30));
    client.ConnectTimeoutMs = milliseconds;
    client.SilenceTimeoutMs = milliseconds;
    client.KeepAlive = settings.KeepAlive;
    client.AskDigests = settings.AskDigests;
    client.Tls = settings.Tls;
    return client;
}

Route RouteOf(const JobSettings& settings) {
    Route route(settings.ConnectTo);
    route.Login = settings.Login;
    route.Headers = settings.Headers;
    route.Proxies = settings.Proxies;
    return route;
}

}  // namespace engine
