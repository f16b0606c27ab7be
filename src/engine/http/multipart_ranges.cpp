// Reading a multipart/byteranges body part by part.
#include "engine/http/multipart_ranges.h"

#include <algorithm>

#include "rtl/ascii_text.h"
#include "rtl/exception.h"
#include "rtl/sysutils.h"

namespace engine {
// Finds the boundary in a Content-Type, then splits a body of several ranges into parts as its
// bytes arrive. Feed is a state machine: it passes a part's bytes straight to onBytes_ and checks
// the line break after them itself, while in the other states TakeLine gathers a line and Line
// decides what it means. A part goes from PartHead through PartBytes and PartEnd to Delimiter,
// which leads to the next head or to Done. All progress is kept in members, so the body may be cut
// into pieces at any byte.
std::optional<std::string> ByteRangesBoundary(const std::string& contentType) {
    const size_t semicolon = contentType.find(';');
    if (ascii_text::Lower(ascii_text::Trim(std::string_view(contentType).substr(0, semicolon))) !=
        "multipart/byteranges")
        return std::nullopt;
    // at stands on the semicolon before each parameter; without one it is npos and the loop never
    // runs. In "multipart/byteranges; boundary=AB" it starts at 20 and the parameter is
    // "boundary=AB".
    for (size_t at = semicolon; at != std::string::npos && at < contentType.size();) {
        const size_t next = contentType.find(';', at + 1);
        const std::string parameter(ascii_text::Trim(
            std::string_view(contentType)
                .substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1)));
        at = next;
        const size_t equals = parameter.find('=');
        if (equals == std::string::npos ||
            ascii_text::Lower(ascii_text::Trim(std::string_view(parameter).substr(0, equals))) != "boundary")
            continue;
        std::string value(ascii_text::Trim(std::string_view(parameter).substr(equals + 1)));
        // The size test keeps a lone quote from counting as both the opening and the closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // 70 characters is the longest boundary MIME allows. The first boundary parameter decides,
        // even when it is refused.
        if (value.empty() || value.size() > 70) return std::nullopt;
        return value;
    }
    return std::nullopt;
}

MultipartRangesReader::MultipartRangesReader(std::string boundary,
                                             std::function<void(const ContentRange&)> onPart,
                                             std::function<void(const uint8_t*, size_t)> onBytes)
    : delimiter_("--" + std::move(boundary)), onPart_(std::move(onPart)), onBytes_(std::move(onBytes)) {}

// data and count are the caller's own, so they move past what is taken. When the bytes run out
// first, line_ keeps the beginning of the line for the next call.
bool MultipartRangesReader::TakeLine(const uint8_t*& data, size_t& count) {
    while (count > 0) {
        const char c = static_cast<char>(*data++);
        --count;
        if (c == '\n') {
            // A line may also end in a bare line feed; only one CR is dropped.
            if (!line_.empty() && line_.back() == '\r') line_.pop_back();
            return true;
        }
        // Tested before the byte is added, so line_ never grows past kMaxLine, its CR included.
        if (line_.size() == kMaxLine)
            throw EMultipartRanges("the server's answer of several ranges holds a line longer than " +
                                   IntToStr(static_cast<int64_t>(kMaxLine)) + " bytes");
        line_ += c;
    }
    return false;
}

void MultipartRangesReader::Line(const std::string& line) {
    const std::string_view trimmed = ascii_text::Trim(line);
    switch (state_) {
        case State::Preamble:
            if (trimmed == delimiter_) {
                state_ = State::PartHead;
                // Forgets the previous part's range, which would otherwise make this part's
                // Content-Range look like a second one.
                range_.reset();
                return;
            }
            // The 1 stands for the line feed; a CR already dropped is not counted. A blank line
            // before the first delimiter thus costs 1.
            preamble_ += line.size() + 1;
            if (preamble_ > kMaxPreamble)
                throw EMultipartRanges("the server's answer of several ranges has no part in its first " +
                                       IntToStr(static_cast<int64_t>(kMaxPreamble)) + " bytes");
            return;
        case State::PartHead: {
            if (line.empty()) {
                if (!range_ || range_->First < 0 || range_->Last < range_->First)
                    throw EMultipartRanges(
                        "a part of the server's answer of several ranges names no range of bytes");
                // Both ends are included: 0-499 makes 500. The check above guarantees at least 1,
                // so PartBytes can always count down to 0.
                left_ = range_->Last - range_->First + 1;
                state_ = State::PartBytes;
                onPart_(*range_);
                return;
            }
            const size_t colon = line.find(':');
            if (colon != std::string::npos &&
                ascii_text::Lower(ascii_text::Trim(std::string_view(line).substr(0, colon))) ==
                    "content-range") {
                // A second Content-Range fails the body even if it repeats the first.
                if (range_)
                    throw EMultipartRanges(
                        "a part of the server's answer of several ranges names two ranges");
                range_ = ParseContentRange(line.substr(colon + 1));
                if (!range_)
                    throw EMultipartRanges("a part of the server's answer of several ranges says \"" + line +
                                           "\", which names no range of bytes");
            }
            return;
        }
        // The rfind at position 0 tests that the line starts with the delimiter; the trimmed
        // comparison alone would also let blanks stand before it.
        case State::Delimiter:
            // Only transport padding (spaces, tabs) may follow the boundary on its line.
            if (trimmed == delimiter_ && line.rfind(delimiter_, 0) == 0) {
                state_ = State::PartHead;
                range_.reset();
            } else if (trimmed == delimiter_ + "--" && line.rfind(delimiter_, 0) == 0) {
                state_ = State::Done;
            } else {
                throw EMultipartRanges("the server's answer of several ranges has \"" +
                                       std::string(trimmed.substr(0, 80)) + "\" where a part should end");
            }
            return;
        // Feed handles these three states before it gathers a line, so none of them gets here.
        case State::PartBytes:
        case State::PartEnd:
        case State::Done: return;
    }
}

void MultipartRangesReader::Feed(const uint8_t* data, size_t count) {
    while (count > 0) {
        if (state_ == State::Done) return;  // an epilogue is ignored
        if (state_ == State::PartBytes) {
            // Never more than the part still lacks: with left_ at 500 and 200 bytes at hand, 200
            // are passed on and 300 remain. What follows the part in the same piece stays for the
            // next rounds.
            const size_t n = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(count)));
            onBytes_(data, n);
            data += n;
            count -= n;
            left_ -= static_cast<int64_t>(n);
            if (left_ == 0) {
                state_ = State::PartEnd;
                lineBreak_ = 0;
            }
            continue;
        }
        if (state_ == State::PartEnd) {
            // The CR LF that starts the delimiter, exactly: anything else is a part of another
            // length than its Content-Range says, whose bytes cannot be taken for the range's.
            if (*data != "\r\n"[lineBreak_])
                throw EMultipartRanges(
                    "a part of the server's answer of several ranges does not end where its Content-Range "
                    "says: no line break and delimiter follow its bytes");
            ++data;
            --count;
            // One byte a round, so the CR and the LF may come in different calls.
            if (++lineBreak_ == 2) state_ = State::Delimiter;
            continue;
        }
        if (!TakeLine(data, count)) return;
        // line_ must be empty before the next line is gathered, and a moved-from string is not
        // sure to be, hence the clear.
        const std::string line = std::move(line_);
        line_.clear();
        Line(line);
    }
}

}  // namespace engine
