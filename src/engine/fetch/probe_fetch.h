// Probes fetched over the connections of a job, each compared with the local file as its bytes
// arrive, their results handed to the calling thread in the order of the list.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/fetch/check_plan.h"
#include "engine/fetch/job_connections.h"
#include "engine/local/local_file.h"

namespace engine {
// The probe bytes one request asks for at most, so that a request's probes, each compared with the
// local file in a buffer of its own while the answer is read, hold little memory.
constexpr int64_t kMostProbeBytesPerRequest = 1024 * 1024;

// Probes to a request when count probes of probeLength bytes go over connections: several while
// the server answers so (a far server costs a round trip per request, not per probe), yet enough
// requests to keep every connection busy, and at most kMostRangesPerRequest or
// kMostProbeBytesPerRequest to one.
int64_t ProbesPerRequest(int64_t count, int64_t probeLength, int connections);

// Fetches probes 0..count-1 (probeAt gives each one's offset and length) over the job's
// connections, several at once, and hands each result with Ok set to onResult, in list order, on
// the calling thread; probeAt may be called on any of the job's threads. Fails as the check does: the
// network, the server's answer, its copy changing, the local file (ELocalFileError, also when it ends inside
// a probe); the results before the failing probe have reached onResult. perRequest probes go in one request
// (a request for several ranges) while the server answers so.
void FetchProbes(JobConnections& job, const LocalFile& local, int64_t count,
                 const std::function<ProbeResult(int64_t index)>& probeAt,
                 const std::function<void(const ProbeResult&)>& onResult, int64_t perRequest = 1);

}  // namespace engine
