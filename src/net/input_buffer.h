// The client's input buffer: splits received bytes into lines and counted reads. Kept apart from
// the socket so that it can be fed from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/exception.h"
#include "rtl/streams.h"

// Receives up to count bytes into data; returns 0 when the peer has closed the connection.
using ReceiveFunction = std::function<size_t(void* data, size_t count)>;
// Told the running total of bytes taken by the current ReadStream.
using ProgressFunction = std::function<void(int64_t total)>;

// "Connection Closed Gracefully." — the peer closed before a line or a count was complete.
class EConnClosedGracefully : public Exception {
public:
    EConnClosedGracefully() : Exception("Connection Closed Gracefully.") {}
};

// "Max line length exceeded."
class EMaxLineLengthExceeded : public Exception {
public:
    EMaxLineLengthExceeded() : Exception("Max line length exceeded.") {}
};

class InputBuffer {
public:
    static constexpr size_t kDefaultMaxLineLength = 16384;

    explicit InputBuffer(ReceiveFunction receive) : receive_(std::move(receive)) {}

    void Clear() { start_ = end_ = 0; }
    // The next line without its line feed and without one carriage return directly before it.
    // A line of more than maxLength bytes before its line feed fails.
    std::string ReadLn(size_t maxLength = kDefaultMaxLineLength);
    // The same, into line, whose memory is used again: for a reader of many lines.
    void ReadLn(std::string& line, size_t maxLength = kDefaultMaxLineLength);
    // Appends exactly count bytes to dest, buffered bytes first. If the peer closes first, dest
    // keeps every byte that arrived and the read fails.
    void ReadStream(TMemoryStream& dest, int64_t count, const ProgressFunction& progress);
    // Hands up to count of the next bytes to take, in place, without copying them: the buffered
    // ones, or when none are buffered what one receive brings. Returns the count handed (take
    // sees them before they are gone), 0 when the peer has closed.
    size_t ReadSome(size_t count, const std::function<void(const uint8_t* data, size_t count)>& take);

    // Bytes received and not taken yet.
    size_t Buffered() const { return end_ - start_; }
    std::string_view Peek() const { return {buffer_.data() + start_, Buffered()}; }

private:
    // Receives more bytes into the buffer; false when the peer has closed.
    bool Fill();

    ReceiveFunction receive_;
    std::vector<char> buffer_;  // bytes [start_, end_) are received and not yet taken
    size_t start_ = 0;
    size_t end_ = 0;
};
