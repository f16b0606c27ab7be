// The server's copy of the file as every connection of one job shares it: the address requests go
// to (the given one, or where it redirected), the validator, the size the job expects it to have,
// and the redirects already said.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "engine/fetch/validator.h"
#include "engine/http/endpoint.h"
#include "engine/http/url.h"

namespace engine {
class ServerCopy {
public:
    // notice receives a line for the user; it may be called from any thread of the job.
    ServerCopy(Url address, Route route, std::function<void(const std::string&)> notice);

    const Url& Original() const { return original_; }
    const ConnectOverride& Override() const { return route_.ConnectTo; }
    // Where the job's requests go now.
    Url Current() const;
    // Where a request for url connects.
    Endpoint EndpointOf(const Url& url) const { return EndpointFor(url, original_, route_); }
    Validator& Validators() { return validator_; }
    const Validator& Validators() const { return validator_; }
    // The size the copy must have, when the job knows it before asking (a control file's Length):
    // from then on every answer that tells another size, or none, is refused before any of its
    // bytes are used (RangeClient, ESizeDiffers). -1 (the start): any size.
    void ExpectSize(int64_t size) { expectedSize_.store(size); }
    int64_t ExpectedSize() const { return expectedSize_.load(); }

    // A redirect from `from` to `to` was followed. Each new address is said once ("redirected to
    // URL"); when `from` is where the job's requests go, they go to `to` from now on, so one mirror
    // serves the whole job.
    void Redirected(const Url& from, const Url& to);
    // A line for the user, passed on to the job's notice.
    void Notice(const std::string& line) const;

private:
    const Url original_;
    const Route route_;
    const std::function<void(const std::string&)> notice_;
    mutable std::mutex mutex_;
    Url current_;
    std::set<std::string> said_;
    Validator validator_;
    std::atomic<int64_t> expectedSize_{-1};
};

}  // namespace engine
