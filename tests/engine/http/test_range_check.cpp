// The judgement of a range answer, in the window's words and in the engine's, as one table of
// heads: only a partial-content answer for exactly the requested bytes is taken; the window reads
// the body raw, the engine's connection takes chunk framing off and frames the body by its length.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/http/range_answer.h"
#include "engine/http/response_head.h"

using namespace engine;

namespace {

// Puts the same response heads to two judgements of a range answer: RangeAnswerProblem reads the
// raw head, RangeRefusal the HttpResponse that ParseResponse makes of it. Both return nothing when
// the answer is taken and otherwise the whole refusal text. The table holds both expected results
// for a request of bytes 10 to 73, and one test walks it; a second test asks both functions about
// offsets at the edge of 32 bits. Texts are compared in full, so a changed word in either
// program's message must be changed here too.
struct Row {
    // May be empty: a head without a status line is refused too, and the message then quotes "".
    const char* statusLine;
    // Order counts where a refusal quotes a line. With "Transfer-Encoding: chunked" ahead of
    // "content-encoding: gzip", the window names the first, while the engine passes over the
    // chunking and names the second.
    std::vector<std::string> headers;
    std::optional<std::string> window;  // nothing: the answer is taken
    // Kept apart from the window's text because the verdicts themselves can differ: a chunked
    // answer is refused by the window and taken by the engine, and a Content-Length of 65 the
    // other way round.
    std::optional<std::string> engine;
};

// The shared end of the window's refusals by status; the leading space joins it to "instead of".
// It must stay above kRows, because objects in one source file are initialised in order of
// definition and the rows copy it.
const std::string kW = " the range bytes 10-73";
// Holds no text, which is how both functions report a taken answer. Comparing it as an optional
// also fails when a refusal turns up where none is expected.
const std::optional<std::string> kTaken;

// The status decides first: a 200 is refused even with a matching Content-Range, and "2060" must
// not pass as 206 by its first three digits. Then both ends must match, while the total may be
// 100, 4194304 or "*". "X-Content-Range" must not be found as Content-Range, and a 21-digit offset
// too large for 64 bits must be refused, not wrapped. For a 416 the engine names the copy's size
// if Content-Range gives it and otherwise quotes the status line. Ends are inclusive, so 10-73 is
// 73 - 10 + 1 = 64 bytes.
const Row kRows[] = {
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Type: x", "Content-Range: bytes 10-73/100"},
     .window = kTaken,
     .engine = kTaken},
    {.statusLine = "HTTP/1.1 206",
     .headers = {"content-range:   bytes 10-73/*  "},
     .window = kTaken,
     .engine = kTaken},
    {.statusLine = "HTTP/1.0 206 Partial Content",
     .headers = {"CONTENT-RANGE: Bytes 10-73/4194304", "Content-Length: 64"},
     .window = kTaken,
     .engine = kTaken},
    {.statusLine = "HTTP/1.1 200 OK",
     .headers = {"Content-Range: bytes 10-73/100"},
     .window = "The server answered \"HTTP/1.1 200 OK\" instead of" + kW,
     .engine =
         "the server does not serve byte ranges: it answered \"HTTP/1.1 200 OK\" with the whole file to a "
         "request for bytes 10-73"},
    {.statusLine = "HTTP/1.1 416 Range Not Satisfiable",
     .headers = {"Content-Range: bytes */100"},
     .window = "The server answered \"HTTP/1.1 416 Range Not Satisfiable\" instead of" + kW,
     .engine = "the server has no bytes 10-73: its copy holds 100 bytes"},
    {.statusLine = "HTTP/1.1 416 Range Not Satisfiable",
     .headers = {},
     .window = "The server answered \"HTTP/1.1 416 Range Not Satisfiable\" instead of" + kW,
     .engine = "the server has no bytes 10-73 (\"HTTP/1.1 416 Range Not Satisfiable\")"},
    {.statusLine = "HTTP/1.1 2060 Partial",
     .headers = {"Content-Range: bytes 10-73/100"},
     .window = "The server answered \"HTTP/1.1 2060 Partial\" instead of" + kW,
     .engine = "the server answered \"HTTP/1.1 2060 Partial\" to a request for bytes 10-73"},
    {.statusLine = "HTTP/1.1 401 Unauthorized",
     .headers = {"WWW-Authenticate: Basic realm=\"x\""},
     .window = "The server answered \"HTTP/1.1 401 Unauthorized\" instead of" + kW,
     .engine =
         "the server answered \"HTTP/1.1 401 Unauthorized\" to a request for bytes 10-73: it asks for a user "
         "name and password"},
    {.statusLine = "ICY 206 OK",
     .headers = {"Content-Range: bytes 10-73/100"},
     .window = "The server answered \"ICY 206 OK\" instead of" + kW,
     .engine = "the server answered \"ICY 206 OK\" to a request for bytes 10-73"},
    {.statusLine = "",
     .headers = {},
     .window = "The server answered \"\" instead of" + kW,
     .engine = "the server answered \"\" to a request for bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {},
     .window = "The server's partial answer names no Content-Range, so it may not be bytes 10-73",
     .engine = "the server's partial answer names no Content-Range, so it may not be bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"X-Content-Range: bytes 10-73/100"},
     .window = "The server's partial answer names no Content-Range, so it may not be bytes 10-73",
     .engine = "the server's partial answer names no Content-Range, so it may not be bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 10-72/100"},
     .window = "The server sent \"Content-Range: bytes 10-72/100\" instead of bytes 10-73",
     .engine = "the server sent \"Content-Range: bytes 10-72/100\" instead of bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 11-74/100"},
     .window = "The server sent \"Content-Range: bytes 11-74/100\" instead of bytes 10-73",
     .engine = "the server sent \"Content-Range: bytes 11-74/100\" instead of bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 10-73"},
     .window = "The server sent \"Content-Range: bytes 10-73\" instead of bytes 10-73",
     .engine = "the server sent \"Content-Range: bytes 10-73\" instead of bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes=10-73/100"},
     .window = "The server sent \"Content-Range: bytes=10-73/100\" instead of bytes 10-73",
     .engine = "the server sent \"Content-Range: bytes=10-73/100\" instead of bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: items 10-73/100"},
     .window = "The server sent \"Content-Range: items 10-73/100\" instead of bytes 10-73",
     .engine = "the server sent \"Content-Range: items 10-73/100\" instead of bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 100000000000000000010-73/100"},
     .window = "The server sent \"Content-Range: bytes 100000000000000000010-73/100\" instead of bytes 10-73",
     .engine =
         "the server sent \"Content-Range: bytes 100000000000000000010-73/100\" instead of bytes 10-73"},
    // Chunk framing would be written as if it were the range by a reader of raw bytes; the
    // engine's connection takes it off. A compressed body is no range to either.
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 10-73/100", "Transfer-Encoding: chunked"},
     .window = "The server sent \"Transfer-Encoding: chunked\", so its body is not the raw bytes 10-73",
     .engine = kTaken},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"content-encoding: gzip", "Content-Range: bytes 10-73/100"},
     .window = "The server sent \"content-encoding: gzip\", so its body is not the raw bytes 10-73",
     .engine = "the server sent its answer with \"content-encoding: gzip\", so its body is not the raw bytes "
               "10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Transfer-Encoding: chunked", "content-encoding: gzip", "Content-Range: bytes 10-73/100"},
     .window = "The server sent \"Transfer-Encoding: chunked\", so its body is not the raw bytes 10-73",
     .engine = "the server sent its answer with \"content-encoding: gzip\", so its body is not the raw bytes "
               "10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 10-73/100", "Transfer-Encoding: gzip, chunked"},
     .window = "The server sent \"Transfer-Encoding: gzip, chunked\", so its body is not the raw bytes 10-73",
     .engine =
         "the server sent its answer with \"Transfer-Encoding: gzip, chunked\", so its body is not the raw "
         "bytes 10-73"},
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 10-73/100", "Transfer-Encoding: Identity"},
     .window = kTaken,
     .engine = kTaken},
    // Two ranges named at once cannot both be the one asked for.
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 10-73/100", "Content-Range: bytes 10-73/100"},
     .window = "The server sent \"Content-Range: bytes 10-73/100\" instead of bytes 10-73",
     .engine = "the server sent \"Content-Range: bytes 10-73/100\" instead of bytes 10-73"},
    // The engine frames the body by its length; the window takes the 64 bytes it asked for.
    {.statusLine = "HTTP/1.1 206 Partial Content",
     .headers = {"Content-Range: bytes 10-73/100", "Content-Length: 65"},
     .window = kTaken,
     .engine = "the server announced 65 bytes for bytes 10-73 (64 bytes)"},
};

TEST(RangeAnswer, OnlyAPartialAnswerForExactlyTheRequestedBytesIsTakenAndEachOtherIsSaidInEachProgramsWords) {
    for (const Row& row : kRows) {
        // Names the row by its status line and last header, as in "HTTP/1.1 206 Partial Content /
        // Content-Range: bytes 10-72/100". back() on an empty vector is undefined, so rows without
        // headers take the empty string instead.
        SCOPED_TRACE(row.statusLine + (row.headers.empty() ? std::string() : " / " + row.headers.back()));
        // Both judgements get this one head, so a difference between them comes from their rules
        // and not from their input.
        const TResponseHead head{row.statusLine, row.headers};
        // The window works on the header lines themselves and does not weigh Content-Length
        // against the 64 bytes asked for.
        EXPECT_EQ(RangeAnswerProblem(head, 10, 73), row.window);
        // This goes through ParseResponse, so a row also depends on what the parse keeps: for "ICY
        // 206 OK" no code can be read, yet the refusal still quotes the line as sent.
        EXPECT_EQ(RangeRefusal(ParseResponse(head), 10, 73), row.engine);
    }
}

// 2147483647 is the largest signed 32-bit value, and the total of 2147483648 is one more, so a
// total held in such an integer would not fit.
TEST(RangeAnswer, OffsetsPastTheLargest32BitOneAreComparedWhole) {
    // One byte, the last of the copy: first and last are equal, and the total is one past them.
    const TResponseHead head{"HTTP/1.1 206 Partial Content",
                             {"Content-Range: bytes 2147483647-2147483647/2147483648"}};
    // With inclusive ends this is a range of one byte; reading the end as exclusive would make it
    // empty.
    EXPECT_EQ(RangeAnswerProblem(head, 2147483647, 2147483647), std::nullopt);
    // Only the first offset is off, by one. Single-precision floats would round both numbers to
    // 2147483648 and call them equal.
    EXPECT_NE(RangeAnswerProblem(head, 2147483646, 2147483647), std::nullopt);
    // The same offsets must also survive ParseResponse, which turns them into numbers before
    // RangeRefusal compares them.
    EXPECT_EQ(RangeRefusal(ParseResponse(head), 2147483647, 2147483647), std::nullopt);
    // 4294967295 is the largest unsigned 32-bit value. Clamped to the signed limit it would become
    // 2147483647 and match the server's range, so the refusal shows that the request's offsets are
    // not narrowed that way.
    EXPECT_NE(RangeRefusal(ParseResponse(head), 4294967295, 4294967295), std::nullopt);
}

}  // namespace
