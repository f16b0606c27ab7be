// Reads a fuzzer's bytes front to back as the numbers and bytes of a test script; past the end
// every read gives zero, so any input is a whole script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ScriptReader {
public:
    ScriptReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool AtEnd() const { return pos_ >= size_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Little-endian, as many bytes as given.
    uint32_t Number(int bytes) {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) value |= static_cast<uint32_t>(Byte()) << (8 * i);
        return value;
    }
    // Up to count bytes, fewer when the input ends first.
    std::string Bytes(size_t count) {
        const size_t n = count < size_ - pos_ ? count : size_ - pos_;
        std::string bytes(reinterpret_cast<const char*>(data_ + pos_), n);
        pos_ += n;
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};
