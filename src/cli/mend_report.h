// What the mend shows: a line for each stretch it repaired or found, the verdict, which never
// claims more than the job showed, and the bytes fetched with the time taken; as text or as JSON.
#pragma once

#include <cstdint>
#include <string>

#include "cli/json.h"
#include "engine/mend_job.h"

namespace cli {
// "repaired 123338752-123342847: 4096 bytes differed", "appended 1000-1999: 1000 bytes"...
std::string StretchLine(const engine::MendStretch& stretch);
// {"stretch":{"action":"repaired","first":...,"last":...,"length":...,"differing":...}}
std::string StretchJson(const engine::MendStretch& stretch);
// The stretch's fields alone: {"action":"repaired","first":...}
JsonObject StretchFields(const engine::MendStretch& stretch);

// "verified: SHA-256 matches", "sampled: 1025 probes agree; damage between probes cannot be ruled
// out", "damaged: ...", "differs: ...".
std::string VerdictLine(const engine::MendResult& result, bool dryRun);
// 0 when the copy is verified or sampled clean, 1 when damage remains; with requireProof (the
// mend's --require-proof), 1 too when it is only sampled clean.
int VerdictStatus(const engine::MendResult& result, bool requireProof);

// "fetched: 5439488 bytes (about 5.2 MiB) in 1.4 s"
std::string FetchedLine(const engine::MendResult& result, int64_t milliseconds);
// "reused 1073737728 bytes from the local file, 0 from seeds; fetched 4380", as zsync's "used X
// local, fetched Y".
std::string ReusedLine(const engine::MendResult& result);
// {"mend":{...}}, with the address and the local file as given.
std::string MendJson(const engine::MendResult& result, bool dryRun, int64_t milliseconds,
                     const std::string& url, const std::string& file);

}  // namespace cli
