// What the user asks of a mend: the sources named, a dry run, a cut, the sampling's probes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/fetch/check_plan.h"
#include "engine/http/url.h"

namespace engine {
struct MetalinkFile;

// A metalink the user named (--metalink): at an address, or in a local file.
struct GivenMetalink {
    std::optional<Url> Where;
    std::string Path;  // when Where is none
    // The metalink's entry for the file, when the caller has read the metalink already (a folder's
    // list of many files): used as it is, neither fetched nor looked up by name again.
    std::shared_ptr<const MetalinkFile> Entry;
};

struct MendOptions {
    std::optional<Url> ZsyncUrl;           // the control file; none: URL.zsync, when the server has one
    std::optional<digest::Digest> Sha256;  // the file's SHA-256; none: URL.sha256 or SHA256SUMS
    bool Full = false;                     // compare every byte; only the digests given are looked at
    bool DryRun = false;                   // find and say, write nothing
    bool Truncate = false;                 // a local file longer than the server's copy is cut to its length
    CheckPlan Plan;  // the sampling's probes (Step, Length); Length is the bisection's limit
    // Other local files whose blocks may be used too (an older version, a sibling image).
    std::vector<std::string> Seeds;
    // Builds the server's copy into this new file instead, the local file left as it was.
    std::optional<std::string> Output;
    // The metalink; none: URL.meta4, or the one the file's answer links to (Link: rel=describedby).
    std::optional<GivenMetalink> Metalink;
    // More places the file's bytes may be fetched from (--mirror), before those a source names.
    std::vector<Url> Mirrors;
};

}  // namespace engine
