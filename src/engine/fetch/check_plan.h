// The check's plan and its outcome: where the probes go (every step from the start, and the last
// window ending exactly at the end), and the summary built from their results in offset order.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/local/byte_range.h"

namespace engine {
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

struct CheckSummary {
    int64_t Probes = 0;
    int64_t ProbesDiffering = 0;
    int64_t BytesCompared = 0;  // distinct bytes: where probes overlap, a byte counts once
    int64_t BytesFetched = 0;   // body bytes received, the size request's included
    int64_t ServerSize = -1;
    int64_t LocalSize = -1;
    // The stretches that differ, each widened to the good probes beside it so that a repair of
    // the stretch covers the damage.
    std::vector<ByteRange> Damaged;
    // The local file is shorter or longer than the server's copy: that is a difference too.
    bool SizesDiffer() const { return ServerSize != LocalSize; }
    bool Agrees() const { return ProbesDiffering == 0 && !SizesDiffer(); }
};

// Fails (an Exception naming the option) when the plan cannot be made: a length outside 1 to
// kMaxProbeLength, a step below 1, a negative start, an end not after the start.
void RequireValidPlan(const CheckPlan& plan);

// The probes of a plan over the bytes before end (the end of what both copies hold, or To):
// from From every Step bytes, as long as a whole probe fits, then the last window ending exactly
// at end unless the last probe already does; a stretch shorter than one probe is one probe.
class ProbeList {
public:
    ProbeList(const CheckPlan& plan, int64_t end);
    int64_t Count() const { return regular_ + (tail_ ? 1 : 0); }
    // Probe index, in offset order (Ok not set).
    ProbeResult At(int64_t index) const;
    int64_t Start() const { return start_; }
    int64_t End() const { return end_; }

private:
    int64_t start_ = 0;
    int64_t end_ = 0;
    int64_t step_ = 0;
    int64_t length_ = 0;
    int64_t regular_ = 0;  // probes at start + k * step
    bool tail_ = false;    // and one more ending at end
};

// Builds the summary from results handed in offset order, holding only the open stretch.
class CheckTally {
public:
    // start and end bound the probed stretch: a damaged stretch with no good probe before or after
    // it reaches that far.
    CheckTally(int64_t start, int64_t end) : start_(start), end_(end), lastGoodEnd_(start) {}
    void Add(const ProbeResult& probe);
    // The summary so far, with an open stretch closed at the end.
    CheckSummary Finish() const;

private:
    int64_t start_;
    int64_t end_;
    CheckSummary summary_;
    int64_t coveredEnd_ = 0;  // the end of the bytes compared so far
    int64_t lastGoodEnd_;     // the end of the last good probe, or start
    bool badOpen_ = false;    // differing probes since the last good one
    int64_t firstBad_ = 0;    // the first of them
    int64_t lastBadEnd_ = 0;  // the end of the last of them
    ByteRange Close(int64_t nextGood) const;
};

}  // namespace engine
