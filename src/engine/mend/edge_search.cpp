// The bisection of one edge of a damaged stretch.
#include "engine/mend/edge_search.h"

#include <algorithm>

namespace engine {
EdgeSearch::EdgeSearch(Side side, int64_t from, int64_t to, int64_t length, int64_t end)
    : side_(side), from_(from), to_(to), length_(length), end_(end) {}

ProbeResult EdgeSearch::Next() const {
    const int64_t middle = Middle();
    ProbeResult probe;
    probe.Offset = side_ == Side::Start ? std::max<int64_t>(0, middle - length_) : middle;
    const int64_t last = side_ == Side::Start ? middle : std::min(end_, middle + length_);
    probe.Length = last - probe.Offset;
    return probe;
}

void EdgeSearch::Take(bool ok) {
    // Toward the start, a probe ending in the middle that differs means the damage starts before
    // the middle; toward the end, a probe starting there that agrees means it ends before it.
    const bool edgeBefore = side_ == Side::Start ? !ok : ok;
    (edgeBefore ? to_ : from_) = Middle();
}

int64_t EdgeSearch::ProbesLeft() const {
    int64_t probes = 0;
    // The larger of the two halves a probe leaves.
    for (int64_t unknown = to_ - from_; unknown > length_; unknown -= unknown / 2) ++probes;
    return probes;
}

}  // namespace engine
