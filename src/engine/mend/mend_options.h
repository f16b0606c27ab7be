// What the user asks of a mend: the sources named, a dry run, a cut, the sampling's probes.
#pragma once

#include <optional>

#include "digest/digest.h"
#include "engine/fetch/check_plan.h"
#include "engine/http/url.h"

namespace engine {
struct MendOptions {
    std::optional<Url> ZsyncUrl;           // the control file; none: URL.zsync, when the server has one
    std::optional<digest::Digest> Sha256;  // the file's SHA-256; none: URL.sha256 or SHA256SUMS
    bool Full = false;                     // compare every byte; only the digests given are looked at
    bool DryRun = false;                   // find and say, write nothing
    bool Truncate = false;                 // a local file longer than the server's copy is cut to its length
    CheckPlan Plan;  // the sampling's probes (Step, Length); Length is the bisection's limit
};

}  // namespace engine
