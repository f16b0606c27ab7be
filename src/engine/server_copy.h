// The server's copy of the file as every connection of one job shares it: the address requests go
// to (the given one, or where it redirected), the validator, and the redirects already said.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "engine/endpoint.h"
#include "engine/url.h"
#include "engine/validator.h"

class ServerCopy {
public:
    // notice receives a line for the user; it may be called from any thread of the job.
    ServerCopy(Url address, ConnectOverride override, std::function<void(const std::string&)> notice);

    const Url& Original() const { return original_; }
    const ConnectOverride& Override() const { return override_; }
    // Where the job's requests go now.
    Url Current() const;
    // Where a request for url connects.
    Endpoint EndpointOf(const Url& url) const { return EndpointFor(url, original_, override_); }
    Validator& Validators() { return validator_; }

    // A redirect from `from` to `to` was followed. Each new address is said once ("redirected to
    // URL"); when `from` is where the job's requests go, they go to `to` from now on, so one mirror
    // serves the whole job.
    void Redirected(const Url& from, const Url& to);
    // A line for the user, passed on to the job's notice.
    void Notice(const std::string& line) const;

private:
    const Url original_;
    const ConnectOverride override_;
    const std::function<void(const std::string&)> notice_;
    mutable std::mutex mutex_;
    Url current_;
    std::set<std::string> said_;
    Validator validator_;
};
