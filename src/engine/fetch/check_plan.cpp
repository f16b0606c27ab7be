// Where the probes of a check go, and the damaged stretches their results show.
#include "engine/fetch/check_plan.h"

#include <algorithm>

#include "rtl/exception.h"
#include "rtl/sysutils.h"

namespace engine {
// Checks a plan, turns it into probe positions and folds the probe results back into damaged
// stretches. ProbeList computes each position from its index, so no list is stored. CheckTally
// needs the results in offset order, because it remembers only the open run of differing probes
// and where the last good one ended. The plan must have passed RequireValidPlan first: ProbeList
// divides by the step without testing it.
void RequireValidPlan(const CheckPlan& plan) {
    if (plan.Length < 1 || plan.Length > CheckPlan::kMaxProbeLength)
        throw Exception("the probe length must be 1 to " + IntToStr(CheckPlan::kMaxProbeLength) +
                        " bytes, not " + IntToStr(plan.Length));
    if (!plan.Whole && plan.Step < 1)
        throw Exception("the step must be at least 1 byte, not " + IntToStr(plan.Step));
    if (plan.From < 0) throw Exception("the check cannot start before byte 0 (" + IntToStr(plan.From) + ")");
    if (plan.To >= 0 && plan.To <= plan.From)
        throw Exception("the check's end (" + IntToStr(plan.To) + ") must come after its start (" +
                        IntToStr(plan.From) + ")");
}

ProbeList::ProbeList(const CheckPlan& plan, int64_t end)
    : start_(plan.From),
      end_(plan.To >= 0 ? std::min(end, plan.To) : end),
      step_(plan.Whole ? plan.Length : plan.Step),
      length_(plan.Length) {
    if (start_ >= end_) return;
    const int64_t span = end_ - start_;
    if (span < length_) {
        tail_ = true;  // one probe of what there is
        return;
    }
    // Bytes 0 to 10000 with length and step 4096: 5904 / 4096 + 1 = 2 regular probes, the last
    // ending at 8192, so a tail probe covers 5904 to 10000.
    regular_ = (span - length_) / step_ + 1;
    tail_ = start_ + (regular_ - 1) * step_ + length_ < end_;
}

ProbeResult ProbeList::At(int64_t index) const {
    ProbeResult probe;
    if (index < regular_) {
        probe.Offset = start_ + index * step_;
        probe.Length = length_;
    } else {
        probe.Offset = std::max(start_, end_ - length_);
        probe.Length = end_ - probe.Offset;
    }
    return probe;
}

ByteRange CheckTally::Close(int64_t nextGood) const {
    // nextGood is exclusive, the stretch's Last inclusive: good probes at 0 and 8192 around a bad
    // one at 4096, each 1024 long, give 1024 to 8191.
    ByteRange stretch{lastGoodEnd_, nextGood - 1};
    // Good probes that overlap the differing ones on both sides leave only their own bytes.
    if (stretch.First > stretch.Last) stretch = ByteRange{firstBad_, lastBadEnd_ - 1};
    return stretch;
}

void CheckTally::Add(const ProbeResult& probe) {
    const int64_t end = probe.Offset + probe.Length;
    ++summary_.Probes;
    // Only bytes past coveredEnd_ count: a probe of 5904 to 10000 after one ending at 8192 adds
    // 1808.
    summary_.BytesCompared += std::max<int64_t>(0, end - std::max(probe.Offset, coveredEnd_));
    coveredEnd_ = std::max(coveredEnd_, end);
    if (probe.Ok) {
        if (badOpen_) summary_.Damaged.push_back(Close(probe.Offset));
        badOpen_ = false;
        lastGoodEnd_ = std::max(lastGoodEnd_, end);
        return;
    }
    ++summary_.ProbesDiffering;
    if (!badOpen_) firstBad_ = probe.Offset;
    badOpen_ = true;
    lastBadEnd_ = end;
}

CheckSummary CheckTally::Finish() const {
    // Closing the open stretch on a copy leaves the tally unchanged, so Add may still follow.
    CheckSummary summary = summary_;
    if (badOpen_) summary.Damaged.push_back(Close(end_));
    return summary;
}

}  // namespace engine
