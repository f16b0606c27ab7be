// Reading an HTTP response head into the fields a client acts on.
#include "engine/http/http_response.h"

#include "rtl/ascii_text.h"

namespace engine {
namespace {

// The head is read in place: names and values are views of its lines, and only what the answer
// keeps is copied, since a head is read for every request.
using ascii_text::EqualNoCase;
using ascii_text::Trim;
using std::string_view;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to 18 digits at pos (no 64-bit overflow); false when there is none.
bool ReadNumber(string_view text, size_t& pos, int64_t& out) {
    const size_t begin = pos;
    out = 0;
    while (pos < text.size() && IsDigit(text[pos]) && pos - begin < 18) out = out * 10 + (text[pos++] - '0');
    return pos > begin;
}

// A whole value that is a decimal number; -1 otherwise.
int64_t WholeNumber(string_view text) {
    size_t pos = 0;
    int64_t value = 0;
    if (!ReadNumber(text, pos, value) || pos != text.size()) return -1;
    return value;
}

// "HTTP/1.1 206 Partial Content": the version and the code, or false.
bool ParseStatusLine(string_view line, HttpResponse& response) {
    if (line.substr(0, 5) != "HTTP/") return false;
    const size_t space = line.find(' ');
    if (space == string_view::npos || line.size() < space + 4) return false;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (!IsDigit(line[i])) return false;
        code = code * 10 + (line[i] - '0');
    }
    if (line.size() > space + 4 && line[space + 4] != ' ') return false;
    const string_view version = line.substr(5, space - 5);
    if (version.size() == 3 && version[1] == '.' && IsDigit(version[0]) && IsDigit(version[2])) {
        response.VersionMajor = version[0] - '0';
        response.VersionMinor = version[2] - '0';
    } else {
        response.VersionMajor = 1;  // an odd version is read as the one this client speaks
        response.VersionMinor = 1;
    }
    response.Status = code;
    return true;
}

// Calls each(token) for the comma-separated tokens of a value that are not empty, trimmed.
template <class Each>
void ForEachToken(string_view value, const Each& each) {
    size_t pos = 0;
    while (pos <= value.size()) {
        size_t comma = value.find(',', pos);
        if (comma == string_view::npos) comma = value.size();
        const string_view token = Trim(value.substr(pos, comma - pos));
        if (!token.empty()) each(token);
        pos = comma + 1;
    }
}

void Join(std::string& into, string_view value) {
    if (!into.empty()) into += ", ";
    into.append(value);
}

}  // namespace

std::optional<ContentRange> ParseContentRange(const std::string& value) {
    const string_view text = Trim(value);
    if (!EqualNoCase(text.substr(0, 6), "bytes ")) return std::nullopt;
    size_t pos = 6;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    ContentRange range;
    if (pos < text.size() && text[pos] == '*') {
        ++pos;
    } else {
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
    for (const std::string& text : headerLines) {
        const string_view line(text);
        const size_t colon = line.find(':');
        if (colon == string_view::npos) continue;
        const string_view name = Trim(line.substr(0, colon));
        const string_view value = Trim(line.substr(colon + 1));
        if (EqualNoCase(name, "content-length")) {
            const int64_t length = WholeNumber(value);
            if (length < 0 || (response.ContentLength >= 0 && response.ContentLength != length))
                response.ContentLengthInvalid = true;
            response.ContentLength = length;
        } else if (EqualNoCase(name, "transfer-encoding") || EqualNoCase(name, "content-encoding")) {
            Join(
                EqualNoCase(name, "transfer-encoding") ? response.TransferEncoding : response.ContentEncoding,
                value);
            response.CodingLines.push_back(std::string(name).append(": ").append(value));
        } else if (EqualNoCase(name, "content-range")) {
            response.ContentRangeText = value;
            ++response.ContentRangeLines;
        } else if (EqualNoCase(name, "etag")) {
            if (response.ETag.empty()) response.ETag = value;
        } else if (EqualNoCase(name, "last-modified")) {
            if (response.LastModified.empty()) response.LastModified = value;
        } else if (EqualNoCase(name, "location")) {
            if (response.Location.empty()) response.Location = value;
        } else if (EqualNoCase(name, "content-type")) {
            if (response.ContentType.empty()) response.ContentType = value;
        } else if (EqualNoCase(name, "link")) {
            Join(response.Link, value);
        } else if (EqualNoCase(name, "digest")) {
            Join(response.Digest, value);
        } else if (EqualNoCase(name, "repr-digest")) {
            Join(response.ReprDigest, value);
        } else if (EqualNoCase(name, "connection")) {
            ForEachToken(value, [&](string_view token) {
                closes = closes || EqualNoCase(token, "close");
                keepsAlive = keepsAlive || EqualNoCase(token, "keep-alive");
            });
        }
    }
    // The last coding decides the framing.
    string_view lastCoding;
    ForEachToken(response.TransferEncoding, [&](string_view token) { lastCoding = token; });
    response.Chunked = EqualNoCase(lastCoding, "chunked");
    if (response.ContentLengthInvalid) response.ContentLength = -1;
    if (response.ContentRangeLines == 1) response.Range = ParseContentRange(response.ContentRangeText);
    const bool http11 =
        response.VersionMajor > 1 || (response.VersionMajor == 1 && response.VersionMinor >= 1);
    response.KeepAlive = response.Status >= 0 && !closes && (http11 || keepsAlive);
    return response;
}

}  // namespace engine
