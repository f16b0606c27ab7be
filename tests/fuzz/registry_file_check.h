// The registry export file's reader and writer, as the settings store uses them: a file read,
// written back and read again keeps every value, and a value set in it reads back as set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when the bytes either are refused as a whole or keep their meaning through writing and
// re-reading, with and without one value set; otherwise what changed.
std::string CheckRegistryFileRoundTrip(const uint8_t* data, size_t size);
