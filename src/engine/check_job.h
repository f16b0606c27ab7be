// The command line's check: probes of the local file compared with the server's copy, over kept
// connections, several at once, reported in offset order; then a summary of what differs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/job_settings.h"

struct CheckPlan {
    int64_t From = 0;
    int64_t Step = 1 << 20;
    int64_t Length = 4096;  // at most kMaxProbeLength
    int64_t To = -1;        // the end of the probed stretch (exclusive); -1: the end of the file
    bool Whole = false;     // Step = Length: every byte is compared

    static constexpr int64_t kMaxProbeLength = 16 << 20;
};

struct ProbeResult {
    int64_t Offset = 0;
    int64_t Length = 0;
    bool Ok = false;
};

// A stretch that differs, widened to the good probes beside it so that a repair of the
// stretch covers the damage: [First, Last], both inclusive.
struct Stretch {
    int64_t First = 0;
    int64_t Last = 0;
};

struct CheckSummary {
    int64_t Probes = 0;
    int64_t ProbesDiffering = 0;
    int64_t BytesCompared = 0;
    int64_t BytesFetched = 0;  // body bytes received
    int64_t ServerSize = -1;
    int64_t LocalSize = -1;
    std::vector<Stretch> Damaged;
    // The local file is shorter or longer than the server's copy: that is a difference too.
    bool SizesDiffer() const { return ServerSize != LocalSize; }
    bool Agrees() const { return ProbesDiffering == 0 && !SizesDiffer(); }
};

// Runs the check of the local file at path. Every probe's result reaches onProbe in offset order.
// Fails (an Exception with the message a user reads) when the check cannot be made: the
// network, a server that does not answer with the exact range, the server's copy changing, the
// local file.
CheckSummary RunCheck(const JobSettings& settings, const std::string& path, const CheckPlan& plan,
                      const std::function<void(const ProbeResult&)>& onProbe, const JobEvents& events);
