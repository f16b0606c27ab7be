// The missing tail of the local file fetched over every connection of the job, a piece per request,
// and written in offset order as the pieces come whole: the file only ever grows by the server's
// next bytes, so a download stopped at any moment holds a beginning of the server's copy that a
// run again goes on from.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/fetch/job_connections.h"
#include "engine/local/local_file.h"

namespace engine {

// The tail is fetched in pieces of this many bytes.
constexpr int64_t kAppendPiece = 1 << 20;

// Fetches bytes first..last of the server's copy and writes them at the same offsets of local,
// which holds first bytes. written(end) is called on the calling thread each time the file has
// grown, with its new size. progress(done, total) counts the bytes written. Fails as a fetch does,
// or when the file cannot be written (ELocalFileError); what was written is a beginning of the tail.
void AppendRanges(JobConnections& job, LocalFile& local, int64_t first, int64_t last,
                  const std::function<void(int64_t end)>& written,
                  const std::function<void(int64_t done, int64_t total)>& progress);

}  // namespace engine
