// Recognises the partial-content answer for the requested range.
#include "engine/response_head.h"

#include <cctype>

#include "rtl/ascii_text.h"
#include "rtl/sysutils.h"

namespace {

using ascii_text::Lower;

std::string Trim(std::string_view text) { return std::string(ascii_text::Trim(text)); }

// The status code of "HTTP/1.1 206 Partial Content", or -1.
int StatusCode(const std::string& statusLine) {
    if (statusLine.rfind("HTTP/", 0) != 0) return -1;
    const size_t space = statusLine.find(' ');
    if (space == std::string::npos || statusLine.size() < space + 4) return -1;
    int code = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(statusLine[i]))) return -1;
        code = code * 10 + (statusLine[i] - '0');
    }
    if (statusLine.size() > space + 4 && statusLine[space + 4] != ' ') return -1;
    return code;
}

// Parses "bytes first-last/total" (total may be "*").
bool ParseContentRange(std::string_view value, int64_t& first, int64_t& last) {
    const std::string text = Trim(value);
    if (Lower(text.substr(0, 6)) != "bytes ") return false;
    size_t pos = 6;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto number = [&](int64_t& out) {
        const size_t begin = pos;
        out = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) && pos - begin < 18)
            out = out * 10 + (text[pos++] - '0');
        return pos > begin;
    };
    if (!number(first) || pos >= text.size() || text[pos++] != '-') return false;
    if (!number(last) || pos >= text.size() || text[pos] != '/') return false;
    return true;
}

}  // namespace

std::optional<std::string> RangeAnswerProblem(const TResponseHead& head, int64_t first, int64_t last) {
    const std::string wanted = "bytes " + IntToStr(first) + "-" + IntToStr(last);
    if (StatusCode(head.StatusLine) != 206)
        return "The server answered \"" + head.StatusLine + "\" instead of the range " + wanted;
    std::string contentRange;
    int found = 0;
    for (const auto& line : head.Headers) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(line.substr(0, colon)));
        const std::string value = Trim(line.substr(colon + 1));
        // The body is taken as raw bytes: chunk framing or a compressed body is not the range.
        if ((name == "transfer-encoding" || name == "content-encoding") && Lower(value) != "identity")
            return "The server sent \"" + Trim(line.substr(0, colon)) + ": " + value +
                   "\", so its body is not the raw " + wanted;
        if (name != "content-range") continue;
        contentRange = value;
        ++found;
    }
    if (found == 0) return "The server's partial answer names no Content-Range, so it may not be " + wanted;
    int64_t gotFirst = 0;
    int64_t gotLast = 0;
    if (found > 1 || !ParseContentRange(contentRange, gotFirst, gotLast) || gotFirst != first ||
        gotLast != last)
        return "The server sent \"Content-Range: " + contentRange + "\" instead of " + wanted;
    return std::nullopt;
}
