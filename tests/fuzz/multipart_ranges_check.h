// The reader of answers of several ranges (multipart/byteranges) on any bytes: it reads them or
// refuses them with its message, the same way however the bytes are cut into pieces, and every
// part it hands on gets exactly the bytes its Content-Range names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the reader behaved; otherwise what went wrong. The first byte of data sets the size
// of the pieces the rest is fed in; the boundary is "B".
std::string CheckMultipartRanges(const uint8_t* data, size_t size);
