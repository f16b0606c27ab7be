// What the folder form of mend and check shows: one line per file naming it with its outcome, then
// the counts of the outcomes, and the bytes fetched with the time taken; as text or as JSON.
#pragma once

#include <cstdint>
#include <string>

#include "engine/folder_job.h"

namespace cli {
// "verified disk-01.img", "verified disk-03.img (downloaded)", "mended disk-05.img: 2 stretches",
// "failed disk-07.img: ...", "refused ../etc/passwd: it leads out of the folder (a ".." part)".
std::string FileLine(const engine::FolderFile& file);
// {"file":{"name":...,"outcome":...,...}}
std::string FileJson(const engine::FolderFile& file);

// "200 files: 196 verified, 3 mended, 1 downloaded"; with a shard, "67 files (shard 1/3 of 200): ...".
std::string FolderSummaryLine(const engine::FolderSummary& summary, engine::Shard shard);
// "fetched: 5255746 bytes (about 5 MiB) in 1.03 s"
std::string FolderFetchedLine(const engine::FolderSummary& summary, int64_t milliseconds);
// {"summary":{...}}, with the address and the local folder as given.
std::string FolderSummaryJson(const engine::FolderSummary& summary, engine::Shard shard, bool dryRun,
                              int64_t milliseconds, const std::string& url, const std::string& folder);
// Over every file: 2 when any failed or was refused, else 1 when any still differs (or, in a dry
// run, is damaged or missing), or with requireProof is not verified, else 0.
int FolderStatus(const engine::FolderSummary& summary, bool requireProof);

}  // namespace cli
