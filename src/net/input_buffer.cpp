// Line and counted reads over received bytes.
#include "net/input_buffer.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kReceiveChunk = 64 * 1024;
}

bool InputBuffer::Fill() {
    if (start_ > 0) {  // move what is pending to the front, so the buffer holds only that
        std::memmove(buffer_.data(), buffer_.data() + start_, Buffered());
        end_ -= start_;
        start_ = 0;
    }
    // The buffer only grows, so the memory a receive fills is made (and zeroed) once, not per fill.
    if (buffer_.size() < end_ + kReceiveChunk) buffer_.resize(end_ + kReceiveChunk);
    const size_t got = receive_(buffer_.data() + end_, kReceiveChunk);
    end_ += got;
    return got > 0;
}

std::string InputBuffer::ReadLn(size_t maxLength) {
    size_t searched = 0;  // bytes of the pending line already known to hold no line feed
    for (;;) {
        const char* begin = buffer_.data() + start_;
        const size_t available = Buffered();
        // Nothing new to search (an empty buffer may have no storage at all).
        const char* feed =
            available > searched
                ? static_cast<const char*>(std::memchr(begin + searched, '\n', available - searched))
                : nullptr;
        if (feed != nullptr) {
            size_t length = static_cast<size_t>(feed - begin);
            if (length > maxLength) throw EMaxLineLengthExceeded();
            start_ += length + 1;
            if (length > 0 && begin[length - 1] == '\r') --length;
            return std::string(begin, length);
        }
        if (available > maxLength) throw EMaxLineLengthExceeded();
        searched = available;
        if (!Fill()) throw EConnClosedGracefully();
    }
}

void InputBuffer::ReadStream(TMemoryStream& dest, int64_t count, const ProgressFunction& progress) {
    if (count <= 0) return;
    int64_t taken = std::min<int64_t>(count, static_cast<int64_t>(Buffered()));
    if (taken > 0) {
        dest.Write(buffer_.data() + start_, taken);
        start_ += static_cast<size_t>(taken);
        if (progress) progress(taken);
    }
    if (taken == count) return;
    // The rest goes straight from the socket into the stream, without passing through the buffer.
    // Room is made as bytes arrive, in windows that double in size, so a count the peer never
    // sends costs no memory: a window is only opened once the one before it is full.
    int64_t window = static_cast<int64_t>(kReceiveChunk);
    while (taken < count) {
        const int64_t size = std::min(window, count - taken);
        uint8_t* target = dest.BeginWrite(size);
        int64_t received = 0;
        try {
            while (received < size) {
                const size_t got = receive_(target + received, static_cast<size_t>(size - received));
                if (got == 0) throw EConnClosedGracefully();
                received += static_cast<int64_t>(got);
                if (progress) progress(taken + received);
            }
        } catch (...) {
            dest.CommitWrite(received);
            throw;
        }
        dest.CommitWrite(received);
        taken += received;
        window *= 2;
    }
}

size_t InputBuffer::ReadSome(size_t count,
                             const std::function<void(const uint8_t* data, size_t count)>& take) {
    if (count == 0) return 0;
    if (Buffered() == 0 && !Fill()) return 0;
    const size_t n = std::min(count, Buffered());
    const auto* data = reinterpret_cast<const uint8_t*>(buffer_.data() + start_);
    // Taken before take runs: should take fail, the bytes count as read all the same.
    start_ += n;
    take(data, n);
    return n;
}
