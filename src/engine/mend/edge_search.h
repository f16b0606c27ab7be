// Narrowing one edge of a damaged stretch by bisection. A sampled check knows a probe that differs
// and, beside it, bytes it found good (or the end of what it probed): the damage starts (or ends)
// somewhere between. Each probe of the probe's length ending (or starting) in the middle of the
// bytes between halves them, until no more than a probe's length is left: the edge is then known
// to within that. The damage is taken to be one run of bytes, so a good probe means the damage
// does not reach into it.
#pragma once

#include <cstdint>

#include "engine/fetch/check_plan.h"

namespace engine {
class EdgeSearch {
public:
    enum class Side { Start, End };

    // Start: the damage starts in [from, to): the bytes before from are good, and a probe ending
    // at to differs. End: it ends in (from, to]: a probe starting at from differs, and the bytes
    // from to on are good (or are past the end of what is probed). Probes are length bytes long,
    // within [0, end).
    EdgeSearch(Side side, int64_t from, int64_t to, int64_t length, int64_t end);

    bool Done() const { return to_ - from_ <= length_; }
    // The probe to fetch next (while not Done): it ends (Start) or starts (End) in the middle.
    ProbeResult Next() const;
    // The result of the probe Next gave.
    void Take(bool ok);
    // The first byte of the stretch to repair (Start), or its last byte (End): within the probe's
    // length of the damage's edge, and never inside the damage.
    int64_t Edge() const { return side_ == Side::Start ? from_ : to_ - 1; }
    // How many more probes it takes at most.
    int64_t ProbesLeft() const;

private:
    int64_t Middle() const { return from_ + (to_ - from_) / 2; }

    Side side_;
    int64_t from_;
    int64_t to_;
    int64_t length_;
    int64_t end_;
};

}  // namespace engine
