// A check of fetched bytes before any of them is written: a source that knows the target's bytes
// piece by piece (a zsync control file's block hashes, a metalink's piece hashes) says whether a
// piece fetched is the target's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/local/byte_range.h"
#include "rtl/exception.h"

namespace engine {
// The check of one fetched piece.
class FetchedBytesCheck {
public:
    virtual ~FetchedBytesCheck() = default;
    // The piece's next bytes, in order.
    virtual void Feed(const uint8_t* data, size_t count) = 0;
    // Once the piece has come whole: nothing when its bytes are the target's, else why they are not.
    virtual std::optional<std::string> Problem() = 0;
};

// How fetched pieces are checked: in whole units (a block, a piece) counted from the target's first
// byte, each piece fetched starting at a multiple of Unit; Of gives a piece's check (or nothing).
// Unit 0: fetched bytes are not checked.
struct FetchedChecks {
    int64_t Unit = 0;
    std::function<std::unique_ptr<FetchedBytesCheck>(const ByteRange& piece)> Of;
};

// Fetched bytes that failed their check: none of the piece's bytes was written. Its message is the
// check's (Problem), which names the bytes; Place is the place they came from (0: the job's own
// address).
class EFetchedBytesRefused : public Exception {
public:
    EFetchedBytesRefused(const ByteRange& piece, int place, const std::string& why);
    ByteRange Piece;
    int Place;
    std::string Why;
};

}  // namespace engine
