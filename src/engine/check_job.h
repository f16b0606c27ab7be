// The command line's check: probes of the local file compared with the server's copy, over kept
// connections, several at once, reported in offset order; then a summary of what differs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/fetch/check_plan.h"
#include "engine/job_settings.h"

namespace engine {
// Runs the check of the local file at path. The server's size is learned first (a request for
// its first byte); the probes go several to a request while the server answers so. When the size
// differs from the local file's, events.Notice says so before anything else ("the server's copy
// holds N bytes, the local file M") and the probes cover the bytes both hold. Every probe's result
// reaches onProbe in offset order, on the calling thread, whatever settings.Jobs is;
// events.Progress counts probes (done of all). Fails (an Exception with the message a user reads)
// when the check cannot be made: a bad plan, the network, a server that does not answer with the
// exact range (ERangeRefused), the server's copy changing (EServerChanged), the local file
// (ELocalFileError). The results before the failing probe have reached onProbe.
CheckSummary RunCheck(const JobSettings& settings, const std::string& path, const CheckPlan& plan,
                      const std::function<void(const ProbeResult&)>& onProbe, const JobEvents& events);

}  // namespace engine
