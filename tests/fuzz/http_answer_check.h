// Drives a persistent HTTP connection with a server's answers read from fuzzer bytes: a wire
// handed out in script-chosen segments, read as the answers to up to three requests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when every failure was one a user reads (an Exception) and every body was what the wire
// framed; otherwise what went wrong.
std::string CheckHttpAnswers(const uint8_t* data, size_t size);
