// The judgement of an answer to a request for one range of bytes: whether it is the exact partial
// answer for them and, when it is not, what it is instead. The engine words the judgement here
// (RangeRefusal); the window in its own words (response_head.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/http/http_response.h"

namespace engine {
// How the reader of an answer takes its body.
enum class BodyReader {
    Raw,     // the bytes as they come, as many as were asked for: the window's range request
    Framed,  // framed by its Content-Length or its chunks, the chunk framing taken off: HttpConnection
};

enum class RangeAnswer {
    Exact,           // 206 for exactly the bytes asked for
    WholeFile,       // 200: the server does not serve ranges, the whole file follows
    NotSatisfiable,  // 416: the server has no such bytes
    OtherStatus,     // any other status, or no HTTP status line at all
    Encoded,         // a coding makes the body something else than the raw bytes
    NoContentRange,  // a 206 that names no range
    OtherRange,      // a 206 that names other bytes, no range it can be read as, or two ranges
    OtherLength,     // the range is right, but the body announced is of another length
};

struct RangeVerdict {
    RangeAnswer Answer = RangeAnswer::Exact;
    std::string Coding;  // with Encoded: the line that makes it so, "Content-Encoding: gzip" as sent
};

// The first Transfer-Encoding or Content-Encoding line ("Name: value" as sent) that makes the body
// of response something else than the raw bytes of the file to reader; nothing when none does.
std::optional<std::string> NotRawBy(const HttpResponse& response, BodyReader reader);

// What response is to a request for bytes first to last (both included), read by reader.
RangeVerdict JudgeRangeAnswer(const HttpResponse& response, int64_t first, int64_t last, BodyReader reader);

// The engine's words for an answer that is not the exact range (read by HttpConnection), as the
// end of a sentence about the server; nothing for the exact one.
std::optional<std::string> RangeRefusal(const HttpResponse& response, int64_t first, int64_t last);

}  // namespace engine
