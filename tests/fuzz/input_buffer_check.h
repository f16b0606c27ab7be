// Drives the client's input buffer with a script read from fuzzer bytes: a wire of bytes handed
// out in script-chosen segment sizes and ended by a close or a reset, read with ReadLn and
// ReadStream, every result compared with what the wire holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Empty when every read gave what the wire holds; otherwise what went wrong.
std::string CheckInputBufferScript(const uint8_t* data, size_t size);
