// The bisection of one edge of a damaged stretch.
#include "engine/edge_search.h"

EdgeSearch::EdgeSearch(Side side, int64_t from, int64_t to, int64_t length)
    : side_(side), from_(from), to_(to), length_(length) {}

ProbeResult EdgeSearch::Next() const {
    ProbeResult probe;
    probe.Offset = from_ + (to_ - from_ - length_) / 2;
    probe.Length = length_;
    return probe;
}

void EdgeSearch::Take(bool ok) {
    const ProbeResult probe = Next();
    // The edge lies before the probe when, toward the start, the damage reaches into it, or, toward
    // the end, it does not.
    const bool edgeBefore = side_ == Side::Start ? !ok : ok;
    if (edgeBefore)
        to_ = probe.Offset;
    else
        from_ = probe.Offset + probe.Length;
}

int64_t EdgeSearch::ProbesLeft() const {
    int64_t probes = 0;
    // The larger of the two halves a probe leaves.
    for (int64_t unknown = to_ - from_; unknown > length_; unknown = (unknown - length_ + 1) / 2) ++probes;
    return probes;
}
