// The metalink reader on any bytes: it reads them or refuses them with its message, and what it
// reads is consistent and reads back the same when written again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the reader behaved; otherwise what went wrong.
std::string CheckMetalink(const uint8_t* data, size_t size);
