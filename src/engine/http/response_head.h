// The head of an HTTP response as a range request saw it, what it says (ParseResponse), and
// whether it is the partial-content answer for exactly the requested range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/http/http_response.h"

namespace engine {
// What a range request saw of the response head: the status line and the header lines,
// kept for a caller that must know what the server sent.
struct TResponseHead {
    static constexpr size_t MaxHeaders = 256;  // header lines beyond these are skipped unseen
    std::string StatusLine;
    std::vector<std::string> Headers;
};

HttpResponse ParseResponse(const TResponseHead& head);

// Empty when the head is status 206 with "Content-Range: bytes first-last/…" naming exactly
// first and last; otherwise a sentence that says what the server sent instead.
std::optional<std::string> RangeAnswerProblem(const TResponseHead& head, int64_t first, int64_t last);

}  // namespace engine
