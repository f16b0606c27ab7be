// Narrowing one edge of a damaged stretch by bisection. A sampled check knows a probe that differs
// and, beside it, bytes it found good (or the end of what it probed); the bytes between are not
// known either way. Each probe of the probe's length in the middle of them halves them, until no
// more than a probe's length is left: the edge is then known to within that. The damage is taken
// to be one run of bytes, so a good probe means the damage does not reach past it.
#pragma once

#include <cstdint>

#include "engine/check_plan.h"

class EdgeSearch {
public:
    enum class Side {
        Start,  // where the damage starts: good bytes before `from`, a differing probe at `to`
        End,    // where it ends: a differing probe ending at `from`, good bytes (or the end) at `to`
    };

    // The bytes in [from, to) are not known; probes are length bytes long.
    EdgeSearch(Side side, int64_t from, int64_t to, int64_t length);

    bool Done() const { return to_ - from_ <= length_; }
    // The probe to fetch next (while not Done): length bytes in the middle of the unknown bytes.
    ProbeResult Next() const;
    // The result of the probe Next gave.
    void Take(bool ok);
    // Once Done: the first byte of the stretch to repair (Start), or its last byte (End).
    int64_t Edge() const { return side_ == Side::Start ? from_ : to_ - 1; }
    // How many more probes it takes at most.
    int64_t ProbesLeft() const;

private:
    Side side_;
    int64_t from_;
    int64_t to_;
    int64_t length_;
};
