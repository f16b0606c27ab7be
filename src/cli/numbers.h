// Numbers as the command line takes and shows them: decimal counts with an optional K, M or G
// (1024-based), and sizes rounded for a reader.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {
// "4096", "64K", "1M", "2G" (the suffix in either case): the count, or nothing when the text is not
// one (empty, a sign, a space, a fraction, another suffix, more than the largest 64-bit count).
std::optional<int64_t> ParseCount(const std::string& text);

// The count as the user would write it: "16M" when it is a whole number of M, "4097" otherwise.
std::string CountText(int64_t count);

// "1 byte", "4096 bytes": the count exactly.
std::string ExactBytes(int64_t bytes);

// "1 byte", "512 bytes", "about 20 KiB", "about 1.5 GiB": for a reader, not a script.
std::string AboutSize(int64_t bytes);

// "N bytes (about X)" for the summaries: exact first, then the rounded size when it says more.
std::string BytesText(int64_t bytes);

}  // namespace cli
