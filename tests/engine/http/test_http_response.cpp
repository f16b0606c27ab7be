// The response head as the engine's client reads it: status, framing, range, validators,
// keep-alive and redirects, from heads as servers send them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/http/http_response.h"

using namespace engine;

namespace {

TEST(HttpResponse, ReadsWhatTheClientActsOnFromEachHead) {
    struct Row {
        const char* name;
        std::string status;
        std::vector<std::string> headers;
        int code;
        int64_t length;
        bool chunked;
        bool keepAlive;
        int64_t first, last, total;  // -2: no range
    };
    const Row rows[] = {
        {"a range of a kept connection",
         "HTTP/1.1 206 Partial Content",
         {"Content-Range: bytes 0-99/5000", "Content-Length: 100"},
         206,
         100,
         false,
         true,
         0,
         99,
         5000},
        {"names and values in any case, spaces around",
         "HTTP/1.1 206 Partial Content",
         {"content-range:   BYTES 5-9/10  ", "CONTENT-LENGTH:\t5"},
         206,
         5,
         false,
         true,
         5,
         9,
         10},
        {"an unknown total",
         "HTTP/1.1 206 Partial Content",
         {"Content-Range: bytes 0-9/*"},
         206,
         -1,
         false,
         true,
         0,
         9,
         -1},
        {"a total that is no number is unknown",
         "HTTP/1.1 206 Partial Content",
         {"Content-Range: bytes 0-9/1x"},
         206,
         -1,
         false,
         true,
         0,
         9,
         -1},
        {"an unsatisfiable range's answer",
         "HTTP/1.1 416 Range Not Satisfiable",
         {"Content-Range: bytes */4096"},
         416,
         -1,
         false,
         true,
         -1,
         -1,
         4096},
        {"offsets past 4 GiB",
         "HTTP/1.1 206 Partial Content",
         {"Content-Range: bytes 5368709120-5368713215/5368721465", "Content-Length: 4096"},
         206,
         4096,
         false,
         true,
         5368709120,
         5368713215,
         5368721465},
        {"two Content-Range lines name no range",
         "HTTP/1.1 206 Partial Content",
         {"Content-Range: bytes 0-9/10", "Content-Range: bytes 0-9/10"},
         206,
         -1,
         false,
         true,
         -2,
         0,
         0},
        {"a range without its total is none",
         "HTTP/1.1 206 Partial Content",
         {"Content-Range: bytes 0-9"},
         206,
         -1,
         false,
         true,
         -2,
         0,
         0},
        {"another unit is none",
         "HTTP/1.1 206 Partial Content",
         {"Content-Range: items 0-9/10"},
         206,
         -1,
         false,
         true,
         -2,
         0,
         0},
        {"chunks", "HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, 200, -1, true, true, -2, 0, 0},
        {"chunks last of two codings",
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: gzip, Chunked"},
         200,
         -1,
         true,
         true,
         -2,
         0,
         0},
        {"chunks not last",
         "HTTP/1.1 200 OK",
         {"Transfer-Encoding: chunked, gzip"},
         200,
         -1,
         false,
         true,
         -2,
         0,
         0},
        {"a close",
         "HTTP/1.1 200 OK",
         {"Connection: close", "Content-Length: 0"},
         200,
         0,
         false,
         false,
         -2,
         0,
         0},
        {"a close among tokens",
         "HTTP/1.1 200 OK",
         {"Connection: Upgrade, Close"},
         200,
         -1,
         false,
         false,
         -2,
         0,
         0},
        {"HTTP/1.0 closes by default",
         "HTTP/1.0 200 OK",
         {"Content-Length: 3"},
         200,
         3,
         false,
         false,
         -2,
         0,
         0},
        {"HTTP/1.0 kept when it says so",
         "HTTP/1.0 200 OK",
         {"Connection: keep-alive"},
         200,
         -1,
         false,
         true,
         -2,
         0,
         0},
        {"a status line that is not HTTP",
         "ICY 200 OK",
         {"Content-Length: 3"},
         -1,
         3,
         false,
         false,
         -2,
         0,
         0},
        {"a code of two digits", "HTTP/1.1 20 OK", {}, -1, -1, false, false, -2, 0, 0},
        {"a code without reason", "HTTP/1.1 204", {}, 204, -1, false, true, -2, 0, 0},
        {"a line without colon is skipped",
         "HTTP/1.1 200 OK",
         {"garbage", "Content-Length: 7"},
         200,
         7,
         false,
         true,
         -2,
         0,
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HttpResponse response = ParseResponse(row.status, row.headers);
        EXPECT_EQ(response.StatusLine, row.status);
        EXPECT_EQ(response.Status, row.code);
        EXPECT_EQ(response.ContentLength, row.length);
        EXPECT_EQ(response.Chunked, row.chunked);
        EXPECT_EQ(response.KeepAlive, row.keepAlive);
        ASSERT_EQ(response.Range.has_value(), row.first != -2);
        if (response.Range) {
            EXPECT_EQ(response.Range->First, row.first);
            EXPECT_EQ(response.Range->Last, row.last);
            EXPECT_EQ(response.Range->Total, row.total);
        }
    }
}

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
        EXPECT_TRUE(response.ContentLengthInvalid);
        EXPECT_EQ(response.ContentLength, -1);
    }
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
    EXPECT_EQ(response.ETag, "\"5f-1a\"");
    EXPECT_EQ(response.LastModified, "Tue, 22 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(response.Location, "http://mirror.example/files/a.iso");
    EXPECT_EQ(response.ContentEncoding, "gzip, br");
    EXPECT_EQ(response.CodingLines,
              (std::vector<std::string>{"Transfer-Encoding: identity", "Content-encoding: gzip",
                                        "Content-Encoding: br"}));
    for (const int code : {301, 302, 303, 307, 308})
        EXPECT_TRUE(ParseResponse("HTTP/1.1 " + std::to_string(code) + " X", {}).IsRedirect()) << code;
    for (const int code : {300, 304, 305, 200})
        EXPECT_FALSE(ParseResponse("HTTP/1.1 " + std::to_string(code) + " X", {}).IsRedirect()) << code;
    for (const int code : {100, 204, 304})
        EXPECT_TRUE(ParseResponse("HTTP/1.1 " + std::to_string(code), {}).HasNoBody());
}

}  // namespace
