// The window's words for the judgement of a range answer, from the parsed head.
#include "engine/http/response_head.h"

#include "engine/http/range_answer.h"
#include "rtl/sysutils.h"

namespace engine {
HttpResponse ParseResponse(const TResponseHead& head) { return ParseResponse(head.StatusLine, head.Headers); }

std::optional<std::string> RangeAnswerProblem(const TResponseHead& head, int64_t first, int64_t last) {
    const std::string wanted = "bytes " + IntToStr(first) + "-" + IntToStr(last);
    const HttpResponse response = ParseResponse(head);
    // The window takes the body as raw bytes: chunk framing or a compressed body is not the range.
    const RangeVerdict verdict = JudgeRangeAnswer(response, first, last, BodyReader::Raw);
    switch (verdict.Answer) {
        case RangeAnswer::Exact: return std::nullopt;
        case RangeAnswer::WholeFile:
        case RangeAnswer::NotSatisfiable:
        case RangeAnswer::OtherStatus:
            return "The server answered \"" + head.StatusLine + "\" instead of the range " + wanted;
        case RangeAnswer::Encoded:
            return "The server sent \"" + verdict.Coding + "\", so its body is not the raw " + wanted;
        case RangeAnswer::NoContentRange:
            return "The server's partial answer names no Content-Range, so it may not be " + wanted;
        case RangeAnswer::OtherRange:
            return "The server sent \"Content-Range: " + response.ContentRangeText + "\" instead of " +
                   wanted;
        case RangeAnswer::OtherLength:  // a reader of raw bytes is never told so
            return "The server announced " + IntToStr(response.ContentLength) + " bytes for " + wanted;
    }
    return std::nullopt;
}

}  // namespace engine
