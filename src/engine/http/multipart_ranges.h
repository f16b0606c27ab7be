// The body of a multipart/byteranges answer (RFC 9110, 14.6), the answer to a request for several
// ranges at once, read as it arrives: each part's head, whose Content-Range says which bytes
// follow, then those bytes, handed on without a copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/http/http_response.h"
#include "rtl/exception.h"

namespace engine {
// The boundary a Content-Type of "multipart/byteranges; boundary=..." names (quoted or not), or
// nothing when it names another type or no boundary.
std::optional<std::string> ByteRangesBoundary(const std::string& contentType);

// The body is not one of ranges; the message says why.
class EMultipartRanges : public Exception {
    using Exception::Exception;
};

class MultipartRangesReader {
public:
    static constexpr size_t kMaxLine = 8192;       // a line of a part's head
    static constexpr size_t kMaxPreamble = 65536;  // text before the first part

    // onPart receives each part's range (First, Last and Total, as its Content-Range says) before
    // its bytes; onBytes then receives those bytes in order, in pieces.
    MultipartRangesReader(std::string boundary, std::function<void(const ContentRange&)> onPart,
                          std::function<void(const uint8_t*, size_t)> onBytes);

    // The next bytes of the body. Fails (EMultipartRanges saying what is wrong) when the body is not a
    // body of ranges: no delimiter, a part without a Content-Range that names bytes, a line too
    // long, anything but CR LF and a delimiter line right after a part's bytes (a part longer or
    // shorter than its Content-Range says).
    void Feed(const uint8_t* data, size_t count);
    // The closing delimiter has been read: every part is there.
    bool Finished() const { return state_ == State::Done; }

private:
    // PartEnd: the CR LF that must follow a part's bytes (it starts the delimiter after them);
    // Delimiter: the rest of that delimiter's line.
    enum class State { Preamble, PartHead, PartBytes, PartEnd, Delimiter, Done };
    // Takes bytes up to a line feed into line_; true once a whole line is there.
    bool TakeLine(const uint8_t*& data, size_t& count);
    void Line(const std::string& line);

    const std::string delimiter_;  // "--" + boundary
    std::function<void(const ContentRange&)> onPart_;
    std::function<void(const uint8_t*, size_t)> onBytes_;
    State state_ = State::Preamble;
    std::string line_;
    size_t preamble_ = 0;
    std::optional<ContentRange> range_;  // of the part whose head is being read
    int64_t left_ = 0;                   // bytes of the part still to come
    size_t lineBreak_ = 0;               // bytes of the CR LF after the part seen so far
};

}  // namespace engine
