// Reads the bytes once whole and once in pieces, and compares what came.
#include "multipart_ranges_check.h"

#include <vector>

#include "engine/http/multipart_ranges.h"

using namespace engine;

namespace {

// Parts and Bytes run in parallel: Bytes[i] holds what came for the range Parts[i].
struct Read {
    std::vector<ContentRange> Parts;
    std::vector<std::string> Bytes;  // per part
    bool Finished = false;
    std::string Refusal;  // empty: not refused
};

// A piece of 0 would never advance the loop; both callers pass at least 1.
Read ReadAll(const uint8_t* data, size_t size, size_t piece) {
    Read read;
    MultipartRangesReader reader(
        "B",
        [&](const ContentRange& range) {
            read.Parts.push_back(range);
            read.Bytes.emplace_back();
        },
        [&](const uint8_t* bytes, size_t count) {
            // Needs an earlier range callback, which made the entry that back() refers to.
            read.Bytes.back().append(reinterpret_cast<const char*>(bytes), count);
        });
    try {
        // The last piece is cut to what is left: 10 bytes in pieces of 4 go in as 4, 4 and 2.
        for (size_t at = 0; at < size; at += piece) reader.Feed(data + at, std::min(piece, size - at));
    } catch (const EMultipartRanges& refusal) {
        read.Refusal = refusal.Message();
        if (read.Refusal.empty()) read.Refusal = "(a refusal without words)";
    }
    read.Finished = reader.Finished();
    return read;
}

}  // namespace

std::string CheckMultipartRanges(const uint8_t* data, size_t size) {
    if (size == 0) return {};
    // From 1 to 17: a first byte of 20 gives 1 + 3 = 4.
    const size_t piece = 1 + data[0] % 17;
    // A piece of size exceeds the size - 1 bytes left, so they go in by one Feed.
    const Read whole = ReadAll(data + 1, size - 1, size);
    const Read pieces = ReadAll(data + 1, size - 1, piece);
    if (whole.Refusal != pieces.Refusal)
        return "refused \"" + whole.Refusal + "\" whole, \"" + pieces.Refusal + "\" in pieces";
    if (whole.Parts.size() != pieces.Parts.size() || whole.Bytes != pieces.Bytes ||
        whole.Finished != pieces.Finished)
        return "read differently whole and in pieces";
    for (size_t i = 0; i < whole.Parts.size(); ++i) {
        const ContentRange& range = whole.Parts[i];
        if (range.First < 0 || range.Last < range.First) return "handed on a part that names no bytes";
        const bool last = i + 1 == whole.Parts.size();
        // Both ends count: 5 to 9 is 5 bytes.
        const auto length = static_cast<uint64_t>(range.Last - range.First) + 1;
        // Only the last part may be short, and only when the reader has not finished.
        if (whole.Bytes[i].size() > length || ((!last || whole.Finished) && whole.Bytes[i].size() != length))
            return "a part got " + std::to_string(whole.Bytes[i].size()) + " bytes for a range of " +
                   std::to_string(length);
    }
    return {};
}
