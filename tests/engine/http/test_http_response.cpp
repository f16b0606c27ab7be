// The response head as the engine's client reads it: status, framing, range, validators,
// keep-alive and redirects, from heads as servers send them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/http/http_response.h"

using namespace engine;

namespace {

// Feeds literal status lines and header lines to ParseResponse and compares the fields of the
// HttpResponse it returns; no connection is opened. A table covers status, length, chunking,
// keep-alive and range together, so each head is also checked for what it must leave unset. Two
// further tests take lengths that must be refused, then validators, Location, codings and the
// answers that follow from the status code alone. Each parse starts from its own head, so the
// tests share no state and can run in any order.
TEST(HttpResponse, ReadsWhatTheClientActsOnFromEachHead) {
    // The defaults describe a plain HTTP/1.1 200 answer without headers, so a row states only what
    // differs. Designated initializers must follow declaration order, so moving a field here
    // breaks the rows that name it.
    struct Row {
        const char* name;
        std::string status;
        std::vector<std::string> headers = {};
        int code = 200;
        // -1 stands for no known length and must stay distinct from 0, which the "a close" row
        // expects from "Content-Length: 0".
        int64_t length = -1;
        bool chunked = false;
        bool keepAlive = true;
        std::optional<ContentRange> range = {};  // nothing: none
    };
    // Both ends of a range are inclusive, so 5368709120-5368713215 is 4096 bytes. That first
    // offset cut to 32 bits would come out as 1073741824.
    const Row rows[] = {
        {.name = "a range of a kept connection",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"Content-Range: bytes 0-99/5000", "Content-Length: 100"},
         .code = 206,
         .length = 100,
         .range = ContentRange{0, 99, 5000}},
        {.name = "names and values in any case, spaces around",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"content-range:   BYTES 5-9/10  ", "CONTENT-LENGTH:\t5"},
         .code = 206,
         .length = 5,
         .range = ContentRange{5, 9, 10}},
        {.name = "an unknown total",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"Content-Range: bytes 0-9/*"},
         .code = 206,
         .range = ContentRange{0, 9, -1}},
        {.name = "a total that is no number is unknown",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"Content-Range: bytes 0-9/1x"},
         .code = 206,
         .range = ContentRange{0, 9, -1}},
        {.name = "an unsatisfiable range's answer",
         .status = "HTTP/1.1 416 Range Not Satisfiable",
         .headers = {"Content-Range: bytes */4096"},
         .code = 416,
         .range = ContentRange{-1, -1, 4096}},
        {.name = "offsets past 4 GiB",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"Content-Range: bytes 5368709120-5368713215/5368721465", "Content-Length: 4096"},
         .code = 206,
         .length = 4096,
         .range = ContentRange{5368709120, 5368713215, 5368721465}},
        {.name = "two Content-Range lines name no range",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"Content-Range: bytes 0-9/10", "Content-Range: bytes 0-9/10"},
         .code = 206},
        {.name = "a range without its total is none",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"Content-Range: bytes 0-9"},
         .code = 206},
        {.name = "another unit is none",
         .status = "HTTP/1.1 206 Partial Content",
         .headers = {"Content-Range: items 0-9/10"},
         .code = 206},
        {.name = "chunks",
         .status = "HTTP/1.1 200 OK",
         .headers = {"Transfer-Encoding: chunked"},
         .chunked = true},
        {.name = "chunks last of two codings",
         .status = "HTTP/1.1 200 OK",
         .headers = {"Transfer-Encoding: gzip, Chunked"},
         .chunked = true},
        {.name = "chunks not last",
         .status = "HTTP/1.1 200 OK",
         .headers = {"Transfer-Encoding: chunked, gzip"}},
        {.name = "a close",
         .status = "HTTP/1.1 200 OK",
         .headers = {"Connection: close", "Content-Length: 0"},
         .length = 0,
         .keepAlive = false},
        {.name = "a close among tokens",
         .status = "HTTP/1.1 200 OK",
         .headers = {"Connection: Upgrade, Close"},
         .keepAlive = false},
        {.name = "HTTP/1.0 closes by default",
         .status = "HTTP/1.0 200 OK",
         .headers = {"Content-Length: 3"},
         .length = 3,
         .keepAlive = false},
        {.name = "HTTP/1.0 kept when it says so",
         .status = "HTTP/1.0 200 OK",
         .headers = {"Connection: keep-alive"}},
        {.name = "a status line that is not HTTP",
         .status = "ICY 200 OK",
         .headers = {"Content-Length: 3"},
         .code = -1,
         .length = 3,
         .keepAlive = false},
        {.name = "a code of two digits", .status = "HTTP/1.1 20 OK", .code = -1, .keepAlive = false},
        {.name = "a code without reason", .status = "HTTP/1.1 204", .code = 204},
        {.name = "a line without colon is skipped",
         .status = "HTTP/1.1 200 OK",
         .headers = {"garbage", "Content-Length: 7"},
         .length = 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse response = ParseResponse(row.status, row.headers);
        // The line is kept as sent even when no code can be read from it, as with "ICY 200 OK".
        EXPECT_EQ(response.StatusLine, row.status);
        EXPECT_EQ(response.Status, row.code);
        // Headers are read whatever the status line was: the ICY row has code -1 and still length
        // 3.
        EXPECT_EQ(response.ContentLength, row.length);
        EXPECT_EQ(response.Chunked, row.chunked);
        EXPECT_EQ(response.KeepAlive, row.keepAlive);
        // This must be an ASSERT: the block below tests only response.Range before it dereferences
        // row.range, so a mismatch has to leave the test first.
        ASSERT_EQ(response.Range.has_value(), row.range.has_value());
        if (response.Range) {
            EXPECT_EQ(response.Range->First, row.range->First);
            EXPECT_EQ(response.Range->Last, row.range->Last);
            EXPECT_EQ(response.Range->Total, row.range->Total);
        }
    }
}

// The last head's nineteen digits would fit a signed 64-bit integer and are refused all the same,
// so the parser's limit lies below the type's.
TEST(HttpResponse, ALengthThatCannotBeReadMakesTheBodysEndUnknown) {
    const std::vector<std::vector<std::string>> heads = {
        {"Content-Length: 12x"},
        {"Content-Length: -1"},
        {"Content-Length: 10", "Content-Length: 11"},
        {"Content-Length: 1234567890123456789"},
    };
    for (const auto& headers : heads) {
        SCOPED_TRACE(headers.front());
        const HttpResponse response = ParseResponse("HTTP/1.1 200 OK", headers);
        // A head without the field gives -1 too, so the number alone cannot say that a length was
        // sent and refused.
        EXPECT_TRUE(response.ContentLengthInvalid);
        EXPECT_EQ(response.ContentLength, -1);
    }
    // Repeated lines that agree still name one length. Content-Range is stricter: two equal lines
    // there give no range.
    EXPECT_FALSE(
        ParseResponse("HTTP/1.1 200 OK", {"Content-Length: 10", "Content-Length: 10"}).ContentLengthInvalid);
}

TEST(HttpResponse, KeepsValidatorsLocationAndCodingsAsSent) {
    const HttpResponse response =
        ParseResponse("HTTP/1.1 301 Moved Permanently",
                      {"ETag: \"5f-1a\"", "ETag: \"other\"", "Last-Modified: Tue, 22 Dec 2026 10:00:00 GMT",
                       "Location:  http://mirror.example/files/a.iso ", "Transfer-Encoding: identity",
                       "Content-encoding: gzip", "Content-Encoding: br"});
    EXPECT_TRUE(response.IsRedirect());
    // The first of two ETag lines wins, and its quotes stay because they are part of the tag.
    EXPECT_EQ(response.ETag, "\"5f-1a\"");
    EXPECT_EQ(response.LastModified, "Tue, 22 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(response.Location, "http://mirror.example/files/a.iso");
    // Repeated Content-Encoding lines are joined in the order sent, which is the order the codings
    // were applied in.
    EXPECT_EQ(response.ContentEncoding, "gzip, br");
    // Lines of both coding fields share one list, in head order and with the server's own
    // spelling.
    EXPECT_EQ(response.CodingLines,
              (std::vector<std::string>{"Transfer-Encoding: identity", "Content-encoding: gzip",
                                        "Content-Encoding: br"}));
    // These heads carry no Location, so IsRedirect goes by the code alone.
    for (const int code : {301, 302, 303, 307, 308})
        EXPECT_TRUE(ParseResponse("HTTP/1.1 " + std::to_string(code) + " X", {}).IsRedirect()) << code;
    // A test for any 3xx code would wrongly pass 300, 304 and 305.
    for (const int code : {300, 304, 305, 200})
        EXPECT_FALSE(ParseResponse("HTTP/1.1 " + std::to_string(code) + " X", {}).IsRedirect()) << code;
    // A client that waited for a body after these codes would hang on a kept connection.
    for (const int code : {100, 204, 304})
        EXPECT_TRUE(ParseResponse("HTTP/1.1 " + std::to_string(code), {}).HasNoBody());
}

}  // namespace
