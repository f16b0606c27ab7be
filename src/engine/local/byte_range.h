// A stretch of bytes of a file, first to last, both included: the one range type of the engine, for
// ranges asked of a server, damaged stretches found and bytes written alike.
#pragma once

#include <cstdint>

namespace engine {
struct ByteRange {
    int64_t First = 0;
    int64_t Last = 0;  // inclusive

    int64_t Length() const { return Last - First + 1; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

}  // namespace engine
