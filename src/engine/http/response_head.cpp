// Recognises the partial-content answer for the requested range, from the parsed head.
#include "engine/http/response_head.h"

#include "rtl/sysutils.h"

namespace engine {
HttpResponse ParseResponse(const TResponseHead& head) { return ParseResponse(head.StatusLine, head.Headers); }

std::optional<std::string> RangeAnswerProblem(const TResponseHead& head, int64_t first, int64_t last) {
    const std::string wanted = "bytes " + IntToStr(first) + "-" + IntToStr(last);
    const HttpResponse response = ParseResponse(head);
    if (response.Status != 206)
        return "The server answered \"" + head.StatusLine + "\" instead of the range " + wanted;
    // The body is taken as raw bytes: chunk framing or a compressed body is not the range.
    if (response.EncodedBy)
        return "The server sent \"" + *response.EncodedBy + "\", so its body is not the raw " + wanted;
    if (response.ContentRangeLines == 0)
        return "The server's partial answer names no Content-Range, so it may not be " + wanted;
    if (!response.Range || response.Range->First != first || response.Range->Last != last)
        return "The server sent \"Content-Range: " + response.ContentRangeText + "\" instead of " + wanted;
    return std::nullopt;
}

}  // namespace engine
