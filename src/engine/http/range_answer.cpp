// One classifier of range answers, and the engine's words for what it finds.
#include "engine/http/range_answer.h"

#include <initializer_list>
#include <string_view>

#include "rtl/ascii_text.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// Whether a coding list ("gzip, chunked") names anything but the codings in plain.
bool NamesOtherThan(std::string_view codings, std::initializer_list<std::string_view> plain) {
    // Goes through the list token by token. With "identity" and "chunked" as plain, "gzip,
    // chunked" is decided at "gzip".
    size_t pos = 0;
    while (pos <= codings.size()) {
        size_t comma = codings.find(',', pos);
        if (comma == std::string_view::npos) comma = codings.size();
        const std::string_view token = ascii_text::Trim(codings.substr(pos, comma - pos));
        // An empty token names no coding, so an empty value or a stray comma counts as plain.
        bool known = token.empty();
        for (const std::string_view name : plain) known = known || ascii_text::EqualNoCase(token, name);
        if (!known) return true;
        pos = comma + 1;
    }
    return false;
}

std::string Wanted(int64_t first, int64_t last) { return "bytes " + IntToStr(first) + "-" + IntToStr(last); }

}  // namespace

// Returns the first offending line whole, as the server wrote it, for RangeRefusal to quote.
std::optional<std::string> NotRawBy(const HttpResponse& response, BodyReader reader) {
    for (const std::string& line : response.CodingLines) {
        const std::string_view text(line);
        const size_t colon = text.find(':');
        // Any other name in CodingLines is a Content-Encoding, where even "chunked" is not plain.
        const bool transfer =
            ascii_text::EqualNoCase(ascii_text::Trim(text.substr(0, colon)), "transfer-encoding");
        const std::string_view value = text.substr(colon + 1);
        // Chunk framing is no coding of the file to a reader that takes it off.
        const bool plain = transfer && reader == BodyReader::Framed
                               ? !NamesOtherThan(value, {"identity", "chunked"})
                               : !NamesOtherThan(value, {"identity"});
        if (!plain) return line;
    }
    return std::nullopt;
}

// The checks run in order and the first that fails names the verdict. The status comes first, so a
// 200 is WholeFile whatever its codings, and the range is compared only once the body is known to
// be raw. Coding is filled for Encoded alone.
RangeVerdict JudgeRangeAnswer(const HttpResponse& response, int64_t first, int64_t last, BodyReader reader) {
    if (response.Status == 200) return {RangeAnswer::WholeFile, {}};
    if (response.Status == 416) return {RangeAnswer::NotSatisfiable, {}};
    if (response.Status != 206) return {RangeAnswer::OtherStatus, {}};
    if (auto coding = NotRawBy(response, reader)) return {RangeAnswer::Encoded, std::move(*coding)};
    // Only a missing line ends here. Two lines, or one that cannot be read, leave Range empty and
    // count as OtherRange below.
    if (response.ContentRangeLines == 0) return {RangeAnswer::NoContentRange, {}};
    if (!response.Range || response.Range->First != first || response.Range->Last != last)
        return {RangeAnswer::OtherRange, {}};
    // A reader of raw bytes takes as many as it asked for, whatever length the head announces.
    if (reader == BodyReader::Framed && response.ContentLength >= 0 &&
        response.ContentLength != last - first + 1)
        return {RangeAnswer::OtherLength, {}};
    // Status, coding, span and, for a framed reader, an announced length all fit: 0-499 needs 500,
    // and a head without Content-Length passes. Total and the validators are not compared here, so
    // whether the file is still the same one is left to the caller.
    return {RangeAnswer::Exact, {}};
}

std::optional<std::string> RangeRefusal(const HttpResponse& response, int64_t first, int64_t last) {
    // Framed, so chunked transfer alone is no reason to refuse and an announced length must match
    // the range.
    const RangeVerdict verdict = JudgeRangeAnswer(response, first, last, BodyReader::Framed);
    // Worded only for an answer that is not the one asked for: every probe's answer comes here.
    switch (verdict.Answer) {
        case RangeAnswer::Exact: return std::nullopt;
        case RangeAnswer::WholeFile:
            return "the server does not serve byte ranges: it answered \"" + response.StatusLine +
                   "\" with the whole file to a request for " + Wanted(first, last);
        case RangeAnswer::NotSatisfiable:
            if (response.Range && response.Range->Total >= 0)
                return "the server has no " + Wanted(first, last) + ": its copy holds " +
                       IntToStr(response.Range->Total) + " bytes";
            return "the server has no " + Wanted(first, last) + " (\"" + response.StatusLine + "\")";
        case RangeAnswer::OtherStatus:
            return "the server answered \"" + response.StatusLine + "\" to a request for " +
                   Wanted(first, last) +
                   (response.Status == 401   ? ": it asks for a user name and password"
                    : response.Status == 407 ? ": the proxy asks for a user name and password"
                                             : "");
        case RangeAnswer::Encoded:
            return "the server sent its answer with \"" + verdict.Coding + "\", so its body is not the raw " +
                   Wanted(first, last);
        case RangeAnswer::NoContentRange:
            return "the server's partial answer names no Content-Range, so it may not be " +
                   Wanted(first, last);
        case RangeAnswer::OtherRange:
            // Quotes the text as sent, since Range may be empty here.
            return "the server sent \"Content-Range: " + response.ContentRangeText + "\" instead of " +
                   Wanted(first, last);
        case RangeAnswer::OtherLength:
            return "the server announced " + IntToStr(response.ContentLength) + " bytes for " +
                   Wanted(first, last) + " (" + IntToStr(last - first + 1) + " bytes)";
    }
    // Each case above returns; this only serves a value that has no case.
    return std::nullopt;
}

}  // namespace engine
