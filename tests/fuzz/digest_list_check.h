// The sha256sum list reader on any bytes: every entry it reads holds a SHA-256, and the entries
// written again in sha256sum's own form read back the same.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the reader behaved; otherwise what went wrong.
std::string CheckDigestList(const uint8_t* data, size_t size);
