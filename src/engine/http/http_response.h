// What a client needs to know of an HTTP response head: its status, how its body is framed, the
// range it holds and of how large a file, the copy's validators, whether the connection stays
// open, and where a redirect leads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {
// "Content-Range: bytes FIRST-LAST/TOTAL", or "bytes */TOTAL" (an unsatisfiable range's answer).
struct ContentRange {
    int64_t First = -1;  // -1 with "*": no bytes are sent
    int64_t Last = -1;
    int64_t Total = -1;  // -1: "*", the server does not say
};

struct HttpResponse {
    std::string StatusLine;
    int Status = -1;  // -1: the status line is not "HTTP/x.y NNN ..."
    int VersionMajor = 0;
    int VersionMinor = 0;

    // -1: no Content-Length. A value that is not a number, or two lines that disagree, make
    // ContentLengthInvalid true: the body's end cannot be known.
    int64_t ContentLength = -1;
    bool ContentLengthInvalid = false;
    // The transfer coding ends in "chunked": the body is framed by chunks.
    bool Chunked = false;
    // Transfer-Encoding and Content-Encoding as sent, every line's value joined by ", ".
    std::string TransferEncoding;
    std::string ContentEncoding;
    // Every Transfer-Encoding and Content-Encoding line, "Name: value" as the server wrote it (what
    // they make of the body: range_answer.h).
    std::vector<std::string> CodingLines;

    // The value of the Content-Range line as sent, how many such lines came, and the range it
    // names when there is exactly one and it reads as one.
    std::string ContentRangeText;
    int ContentRangeLines = 0;
    std::optional<ContentRange> Range;

    std::string ETag;          // as sent, quotes and "W/" included; empty: none
    std::string LastModified;  // as sent; empty: none
    std::string Location;      // as sent; empty: none
    std::string ContentType;   // the first Content-Type as sent; empty: none
    // What a mirror network says of the file (link_header.h, digest_header.h): every Link, Digest
    // and Repr-Digest line's value, each name's joined by ", ".
    std::string Link;
    std::string Digest;
    std::string ReprDigest;

    // The server keeps the connection open after this answer: HTTP/1.1 unless "Connection:
    // close", HTTP/1.0 only with "Connection: keep-alive".
    bool KeepAlive = false;

    bool IsRedirect() const {
        return Status == 301 || Status == 302 || Status == 303 || Status == 307 || Status == 308;
    }
    // The answer carries no body whatever its head says (RFC 9110: 1xx, 204, 304).
    bool HasNoBody() const { return (Status >= 100 && Status < 200) || Status == 204 || Status == 304; }
};

// Reads a response head: the status line and its header lines as received, without their line
// ends. Never fails: what cannot be read is left at its "none" value.
HttpResponse ParseResponse(const std::string& statusLine, const std::vector<std::string>& headerLines);

// Parses "bytes first-last/total" or "bytes */total" (total may be "*"); numbers of up to 18
// digits.
std::optional<ContentRange> ParseContentRange(const std::string& value);

}  // namespace engine
