// The client's input buffer fed from scripted segments: line splitting, the line limit, counted
// reads, and what a close or a reset leaves behind.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/input_buffer.h"
#include "net/socket_error.h"

namespace {

// How the script ends once its segments are used up.
enum class End {
    Close,  // the peer closes the connection
    Reset,  // the peer resets it
    Hang,   // the peer sends nothing more: asking for more is a test failure
};

// A peer that hands out its segments one receive at a time, never more than one per call.
class ScriptedPeer {
public:
    // Takes the segments by value and moves them, so each test case consumes its own copy and the
    // table stays as it was.
    ScriptedPeer(std::vector<std::string> segments, End end) : segments_(std::move(segments)), end_(end) {}
    // Serves as the buffer's receive function. A segment larger than count is spread over several
    // calls: "abcdef" read with a count of 4 gives 4 bytes, then 2. An empty segment would return
    // 0, which means a close, so scripts must hold only non-empty ones.
    size_t operator()(void* data, size_t count) {
        if (next_ == segments_.size()) {
            if (end_ == End::Reset) throw ESocketError(kWsaConnectionReset);
            // Not an Exception, so the tests' catch blocks let it through and GoogleTest reports
            // the case as failed instead of hanging.
            if (end_ == End::Hang) throw std::logic_error("waited for bytes the peer never sends");
            // Zero bytes signals an orderly close, as with a socket's recv; next_ stays at the
            // end, so asking again gives the same answer.
            return 0;
        }
        const std::string& segment = segments_[next_];
        const size_t n = std::min(count, segment.size() - offset_);
        segment.copy(static_cast<char*>(data), n, offset_);
        offset_ += n;
        // Moving on as soon as a segment is used up keeps offset_ inside the current one, and the
        // end of the script shows at the very next call.
        if (offset_ == segment.size()) {
            ++next_;
            offset_ = 0;
        }
        return n;
    }

private:
    std::vector<std::string> segments_;
    End end_;
    size_t next_ = 0;
    // Bytes of segments_[next_] already handed out.
    size_t offset_ = 0;
};

// Makes every line and line ending arrive in pieces, so the reader has to join them across
// receives.
std::vector<std::string> OneBytePerSegment(const std::string& text) {
    std::vector<std::string> segments;
    for (char c : text) segments.emplace_back(1, c);
    return segments;
}

// The parentheses matter: braces would pick the initializer-list constructor instead of count
// copies of c.
std::string Repeat(char c, size_t count) { return std::string(count, c); }

struct LineCase {
    const char* name;
    std::vector<std::string> segments;
    End end;
    std::vector<std::string> lines;  // the lines read before the failure, or all of them
    const char* failure;             // nullptr: no failure after the lines
};

// Stands before the table that copies it, since objects in one source file are initialised in the
// order of their definition.
const std::string kHead = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-5/6\r\n\r\n";
const std::vector<std::string> kHeadLines = {"HTTP/1.1 206 Partial Content", "Content-Range: bytes 0-5/6",
                                             ""};

// The limit of 16384 counts the carriage return but not the line feed: 16383 letters plus "\r\n"
// pass, 16384 letters plus "\r\n" make 16385 and fail, while 16384 letters plus "\n" pass.
// End::Hang also proves that a result comes without a further receive.
const LineCase kLineCases[] = {
    {"head in one segment", {kHead}, End::Hang, kHeadLines, nullptr},
    {"head one byte per segment", OneBytePerSegment(kHead), End::Hang, kHeadLines, nullptr},
    {"line feeds without carriage returns", {"a\nb\n\n"}, End::Hang, {"a", "b", ""}, nullptr},
    {"only one carriage return is dropped", {"a\r\r\n"}, End::Hang, {"a\r"}, nullptr},
    {"a carriage return inside a line stays", {"a\rb\n"}, End::Hang, {"a\rb"}, nullptr},
    {"closed inside a line", {"HTTP/1.1 206 Par"}, End::Close, {}, "Connection Closed Gracefully."},
    {"closed between lines",
     {"HTTP/1.1 206 Partial Content\r\n", "A: b\r\n"},
     End::Close,
     {"HTTP/1.1 206 Partial Content", "A: b"},
     "Connection Closed Gracefully."},
    {"reset inside a line", {"HTTP/1.1"}, End::Reset, {}, "Socket Error # 10054\nConnection reset by peer."},
    {"16384 bytes with the carriage return",
     {Repeat('a', 16383) + "\r\n"},
     End::Hang,
     {Repeat('a', 16383)},
     nullptr},
    {"16384 bytes without a carriage return",
     {Repeat('a', 16384) + "\n"},
     End::Hang,
     {Repeat('a', 16384)},
     nullptr},
    {"16385 bytes, the carriage return counts",
     {Repeat('a', 16384) + "\r\n"},
     End::Hang,
     {},
     "Max line length exceeded."},
    {"16385 bytes without a carriage return",
     {Repeat('a', 16385) + "\n"},
     End::Hang,
     {},
     "Max line length exceeded."},
    {"16384 bytes in pieces, then the line feed",
     {Repeat('a', 10000), Repeat('a', 6384), "\nx\n"},
     End::Hang,
     {Repeat('a', 16384), "x"},
     nullptr},
    // Once a line holds more than the limit, no more bytes are waited for.
    {"16385 bytes and no line feed yet",
     {Repeat('a', 16000), Repeat('a', 385)},
     End::Hang,
     {},
     "Max line length exceeded."},
    {"a long line after a short one",
     {"ok\r\n" + Repeat('b', 16385)},
     End::Hang,
     {"ok"},
     "Max line length exceeded."},
};

// Every case gets a new buffer and peer, so no bytes carry over. A wrong line ends the whole test,
// as what follows would be out of step.
TEST(InputBufferReadLn, SplitsLinesAndKeepsTheLimit) {
    for (const LineCase& c : kLineCases) {
        SCOPED_TRACE(c.name);
        InputBuffer input(ScriptedPeer(c.segments, c.end));
        for (const std::string& line : c.lines) ASSERT_EQ(input.ReadLn(), line);
        if (c.failure != nullptr) {
            try {
                input.ReadLn();
                // Reached only when ReadLn returns; it records the failure without throwing, so
                // the handler below can't mistake it for the expected error.
                ADD_FAILURE() << "no failure";
            } catch (const Exception& e) {
                EXPECT_EQ(e.Message(), c.failure);
            }
        }
    }
}

struct StreamCase {
    const char* name;
    std::vector<std::string> segments;  // the head "H\r\n\r\n", then the body
    End end;
    // Bytes asked of ReadStream, which may be fewer or more than the script holds.
    int64_t count;
    std::string body;               // what the stream holds afterwards
    // One entry per piece written: "ab", "cd", "ef" give 2, 4, 6.
    std::vector<int64_t> progress;  // the running totals reported
    const char* failure;
};

// Bytes that came with the head count as the first piece: "ab" behind the head, then "cdefXYZ"
// with a count of 6, report 2 and 6, and "XYZ" stays out of the stream. After a failure the stream
// keeps what had arrived: "ab" and "c" leave "abc".
const StreamCase kStreamCases[] = {
    {"body in the head's segment", {"H\r\n\r\nabcdef"}, End::Hang, 6, "abcdef", {6}, nullptr},
    {"body split across segments", {"H\r\n\r\nab", "cd", "ef"}, End::Hang, 6, "abcdef", {2, 4, 6}, nullptr},
    {"body one byte per segment",
     {"H\r\n\r\n", "a", "b", "c", "d"},
     End::Hang,
     4,
     "abcd",
     {1, 2, 3, 4},
     nullptr},
    {"never more than the count", {"H\r\n\r\nabcdefXYZ"}, End::Hang, 6, "abcdef", {6}, nullptr},
    {"never more than the count, later segment",
     {"H\r\n\r\nab", "cdefXYZ"},
     End::Hang,
     6,
     "abcdef",
     {2, 6},
     nullptr},
    {"closed mid-body", {"H\r\n\r\nab", "c"}, End::Close, 6, "abc", {2, 3}, "Connection Closed Gracefully."},
    {"closed right after the head", {"H\r\n\r\n"}, End::Close, 6, "", {}, "Connection Closed Gracefully."},
    {"reset mid-body",
     {"H\r\n\r\nab", "cd"},
     End::Reset,
     6,
     "abcd",
     {2, 4},
     "Socket Error # 10054\nConnection reset by peer."},
};

TEST(InputBufferReadStream, TakesBufferedBytesFirstAndExactlyTheCount) {
    for (const StreamCase& c : kStreamCases) {
        SCOPED_TRACE(c.name);
        InputBuffer input(ScriptedPeer(c.segments, c.end));
        // Reading the head first leaves the body bytes of its segment in the buffer, where
        // ReadStream must find them.
        ASSERT_EQ(input.ReadLn(), "H");
        ASSERT_EQ(input.ReadLn(), "");
        TMemoryStream dest;
        std::vector<int64_t> progress;
        std::optional<std::string> failure;
        // The failure is kept rather than ending the case, so the partial body and the totals are
        // checked too.
        try {
            input.ReadStream(dest, c.count, [&](int64_t total) { progress.push_back(total); });
        } catch (const Exception& e) {
            failure = e.Message();
        }
        EXPECT_EQ(failure.value_or(""), c.failure != nullptr ? c.failure : "");
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(dest.Memory()), static_cast<size_t>(dest.Size())),
                  c.body);
        // The stream is left at its end, not rewound.
        EXPECT_EQ(dest.Position(), dest.Size());
        EXPECT_EQ(progress, c.progress);
    }
}

TEST(InputBufferReadStream, ClearForgetsBytesLeftFromAnEarlierRead) {
    InputBuffer input(ScriptedPeer({"H\r\n\r\nabcdefXYZ", "next\n"}, End::Hang));
    input.ReadLn();
    input.ReadLn();
    TMemoryStream dest;
    input.ReadStream(dest, 6, nullptr);
    // "XYZ" is still buffered here; without this call the next line would read "XYZnext". The
    // peer's second segment isn't received yet and so is unaffected.
    input.Clear();
    EXPECT_EQ(input.ReadLn(), "next");
}

}  // namespace
