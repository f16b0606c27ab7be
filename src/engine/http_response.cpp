// Reading an HTTP response head into the fields a client acts on.
#include "engine/http_response.h"

#include "rtl/ascii_text.h"

namespace {

using ascii_text::Lower;

// Reads a response head in one pass over its lines. ParseResponse takes the status line, collects
// the header values it knows, and only after the last line works out chunking, range and
// keep-alive, which depend on several lines together. Malformed input raises no error of its own:
// it shows in the result as a status or length of -1, a flag, or a range left unset.
std::string Trim(std::string_view text) { return std::string(ascii_text::Trim(text)); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to 18 digits at pos (no 64-bit overflow); false when there is none.
bool ReadNumber(const std::string& text, size_t& pos, int64_t& out) {
    // pos is left behind the last digit read, which callers use to see what follows. With a 19th
    // digit it stops in front of that digit.
    const size_t begin = pos;
    out = 0;
    while (pos < text.size() && IsDigit(text[pos]) && pos - begin < 18) out = out * 10 + (text[pos++] - '0');
    return pos > begin;
}

// A whole value that is a decimal number; -1 otherwise.
int64_t WholeNumber(const std::string& text) {
    size_t pos = 0;
    int64_t value = 0;
    // Anything left over spoils the value: "12 kB", a sign or a 19th digit gives -1, not a part of
    // the number.
    if (!ReadNumber(text, pos, value) || pos != text.size()) return -1;
    return value;
}

// "HTTP/1.1 206 Partial Content": the version and the code, or false.
bool ParseStatusLine(const std::string& line, HttpResponse& response) {
    if (line.rfind("HTTP/", 0) != 0) return false;
    const size_t space = line.find(' ');
    // Room for the three digits of the code: in "HTTP/1.1 206" the space is at 8 and the length is
    // just 12. The reason phrase may be missing.
    if (space == std::string::npos || line.size() < space + 4) return false;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (!IsDigit(line[i])) return false;
        code = code * 10 + (line[i] - '0');
    }
    // A fourth digit or a letter right after the code makes the line invalid, so "2060" is not
    // read as 206.
    if (line.size() > space + 4 && line[space + 4] != ' ') return false;
    const std::string version = line.substr(5, space - 5);
    const size_t dot = version.find('.');
    // Only the form digit, dot, digit is taken; "HTTP/2 200" has version text "2" and goes to the
    // other branch.
    if (dot == 1 && version.size() == 3 && IsDigit(version[0]) && IsDigit(version[2])) {
        response.VersionMajor = version[0] - '0';
        response.VersionMinor = version[2] - '0';
    } else {
        response.VersionMajor = 1;  // an odd version is read as the one this client speaks
        response.VersionMinor = 1;
    }
    response.Status = code;
    return true;
}

// The comma-separated tokens of a value, trimmed and in lower case.
std::vector<std::string> Tokens(const std::string& value) {
    std::vector<std::string> tokens;
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == std::string::npos) comma = value.size();
        const std::string token = Lower(Trim(value.substr(pos, comma - pos)));
        // Empty list entries are dropped: "gzip,, Chunked" gives "gzip" and "chunked".
        if (!token.empty()) tokens.push_back(token);
        pos = comma + 1;
    }
    return tokens;
}

// Repeated lines become one list in the order sent, so "gzip" and then "chunked" on two lines read
// like "gzip, chunked".
void Join(std::string& into, const std::string& value) { into += (into.empty() ? "" : ", ") + value; }

}  // namespace

std::optional<ContentRange> ParseContentRange(const std::string& value) {
    const std::string text = Trim(value);
    if (Lower(text.substr(0, 6)) != "bytes ") return std::nullopt;
    size_t pos = 6;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    ContentRange range;
    if (pos < text.size() && text[pos] == '*') {
        ++pos;
    } else {
        // The bound is tested before text[pos++] reads, and the increment steps over the "-" for
        // the next number.
        if (!ReadNumber(text, pos, range.First) || pos >= text.size() || text[pos++] != '-')
            return std::nullopt;
        if (!ReadNumber(text, pos, range.Last)) return std::nullopt;
    }
    if (pos >= text.size() || text[pos++] != '/') return std::nullopt;
    // A total that is not a number is not known; the range itself still counts.
    range.Total = WholeNumber(text.substr(pos));
    return range;
}

HttpResponse ParseResponse(const std::string& statusLine, const std::vector<std::string>& headerLines) {
    HttpResponse response;
    response.StatusLine = statusLine;
    if (!ParseStatusLine(statusLine, response)) response.Status = -1;
    bool closes = false;
    bool keepsAlive = false;
    for (const std::string& line : headerLines) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Kept in the sender's spelling for EncodedBy; the lowered copy serves the comparisons.
        const std::string writtenName = Trim(line.substr(0, colon));
        const std::string name = Lower(writtenName);
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "content-length") {
            // The same length twice is accepted; "10" and then "12", or a value that is no number,
            // sets the flag. The flag is not cleared by a later good line, and after the loop it
            // turns the length into -1.
            const int64_t length = WholeNumber(value);
            if (length < 0 || (response.ContentLength >= 0 && response.ContentLength != length))
                response.ContentLengthInvalid = true;
            response.ContentLength = length;
        } else if (name == "transfer-encoding" || name == "content-encoding") {
            Join(name == "transfer-encoding" ? response.TransferEncoding : response.ContentEncoding, value);
            if (!response.EncodedBy && Lower(value) != "identity")
                response.EncodedBy = writtenName + ": " + value;
        } else if (name == "content-range") {
            response.ContentRangeText = value;
            ++response.ContentRangeLines;
        } else if (name == "etag") {
            // The first value that is not empty wins, here and for the three fields below.
            if (response.ETag.empty()) response.ETag = value;
        } else if (name == "last-modified") {
            if (response.LastModified.empty()) response.LastModified = value;
        } else if (name == "location") {
            if (response.Location.empty()) response.Location = value;
        } else if (name == "content-type") {
            if (response.ContentType.empty()) response.ContentType = value;
        } else if (name == "connection") {
            for (const std::string& token : Tokens(value)) {
                closes = closes || token == "close";
                keepsAlive = keepsAlive || token == "keep-alive";
            }
        }
    }
    const std::vector<std::string> codings = Tokens(response.TransferEncoding);
    // Codings are listed in the order they were applied, so chunked frames the body only as the
    // last one: "gzip, chunked" counts, "chunked, gzip" does not.
    response.Chunked = !codings.empty() && codings.back() == "chunked";
    if (response.ContentLengthInvalid) response.ContentLength = -1;
    // With two lines neither is trusted: Range stays unset, while ContentRangeText holds the later
    // one.
    if (response.ContentRangeLines == 1) response.Range = ParseContentRange(response.ContentRangeText);
    const bool http11 =
        response.VersionMajor > 1 || (response.VersionMajor == 1 && response.VersionMinor >= 1);
    // HTTP/1.1 keeps a connection open unless told otherwise, 1.0 only with "keep-alive"; "close"
    // wins over both. After an unreadable status line the connection is not kept.
    response.KeepAlive = response.Status >= 0 && !closes && (http11 || keepsAlive);
    return response;
}
