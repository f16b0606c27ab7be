// The repair's judgement of a response head: only a partial-content answer for exactly the
// requested bytes lets it write, as one table of heads and verdicts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/http/response_head.h"

using namespace engine;

namespace {

struct Case {
    const char* statusLine;
    std::vector<std::string> headers;
    std::optional<std::string> problem;  // nothing: the answer is taken
};

const std::string kNoRange =
    "The server's partial answer names no Content-Range, so it may not be bytes 10-73";

const Case kCases[] = {
    {"HTTP/1.1 206 Partial Content", {"Content-Type: x", "Content-Range: bytes 10-73/100"}, std::nullopt},
    {"HTTP/1.1 206", {"content-range:   bytes 10-73/*  "}, std::nullopt},
    {"HTTP/1.0 206 Partial Content", {"CONTENT-RANGE: Bytes 10-73/4194304"}, std::nullopt},
    {"HTTP/1.1 200 OK",
     {"Content-Range: bytes 10-73/100"},
     "The server answered \"HTTP/1.1 200 OK\" instead of the range bytes 10-73"},
    {"HTTP/1.1 416 Range Not Satisfiable",
     {"Content-Range: bytes */100"},
     "The server answered \"HTTP/1.1 416 Range Not Satisfiable\" instead of the range bytes 10-73"},
    {"HTTP/1.1 2060 Partial",
     {"Content-Range: bytes 10-73/100"},
     "The server answered \"HTTP/1.1 2060 Partial\" instead of the range bytes 10-73"},
    {"ICY 206 OK",
     {"Content-Range: bytes 10-73/100"},
     "The server answered \"ICY 206 OK\" instead of the range bytes 10-73"},
    {"", {}, "The server answered \"\" instead of the range bytes 10-73"},
    {"HTTP/1.1 206 Partial Content", {}, kNoRange},
    {"HTTP/1.1 206 Partial Content", {"X-Content-Range: bytes 10-73/100"}, kNoRange},
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes 10-72/100"},
     "The server sent \"Content-Range: bytes 10-72/100\" instead of bytes 10-73"},
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes 11-74/100"},
     "The server sent \"Content-Range: bytes 11-74/100\" instead of bytes 10-73"},
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes 10-73"},
     "The server sent \"Content-Range: bytes 10-73\" instead of bytes 10-73"},
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes=10-73/100"},
     "The server sent \"Content-Range: bytes=10-73/100\" instead of bytes 10-73"},
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: items 10-73/100"},
     "The server sent \"Content-Range: items 10-73/100\" instead of bytes 10-73"},
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes 100000000000000000010-73/100"},
     "The server sent \"Content-Range: bytes 100000000000000000010-73/100\" instead of bytes 10-73"},
    // Chunk framing or a compressed body would be written as if it were the range.
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes 10-73/100", "Transfer-Encoding: chunked"},
     "The server sent \"Transfer-Encoding: chunked\", so its body is not the raw bytes 10-73"},
    {"HTTP/1.1 206 Partial Content",
     {"content-encoding: gzip", "Content-Range: bytes 10-73/100"},
     "The server sent \"content-encoding: gzip\", so its body is not the raw bytes 10-73"},
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes 10-73/100", "Transfer-Encoding: Identity"},
     std::nullopt},
    // Two ranges named at once cannot both be the one asked for.
    {"HTTP/1.1 206 Partial Content",
     {"Content-Range: bytes 10-73/100", "Content-Range: bytes 10-73/100"},
     "The server sent \"Content-Range: bytes 10-73/100\" instead of bytes 10-73"},
};

TEST(RangeAnswerProblem, TakesOnlyAPartialAnswerForExactlyTheRequestedBytes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.statusLine + (c.headers.empty() ? std::string() : " / " + c.headers.back()));
        const TResponseHead head{c.statusLine, c.headers};
        EXPECT_EQ(RangeAnswerProblem(head, 10, 73), c.problem);
    }
}

TEST(RangeAnswerProblem, ComparesOffsetsPastTheLargest32BitOne) {
    const TResponseHead head{"HTTP/1.1 206 Partial Content",
                             {"Content-Range: bytes 2147483647-2147483647/2147483648"}};
    EXPECT_EQ(RangeAnswerProblem(head, 2147483647, 2147483647), std::nullopt);
    EXPECT_NE(RangeAnswerProblem(head, 2147483646, 2147483647), std::nullopt);
}

}  // namespace
