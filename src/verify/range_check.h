// Whether a response head is the partial-content answer for exactly the requested range.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Unit1.h"

// Empty when the head is status 206 with "Content-Range: bytes first-last/…" naming exactly
// first and last; otherwise a sentence that says what the server sent instead.
std::optional<std::string> RangeAnswerProblem(const TResponseHead& head, int64_t first, int64_t last);
