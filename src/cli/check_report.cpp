// The check's lines and its summary.
#include "cli/check_report.h"

#include "cli/json.h"
#include "cli/numbers.h"

namespace cli {
// Turns probe results and the check's summary into text or JSON, keeping no state and writing
// nothing itself: the caller decides where each line goes. The text forms round and word the
// figures for a reader, while the JSON forms carry plain numbers under fixed names. Damaged
// stretches include both their first and last byte in either form.
std::string ProbeLine(const engine::ProbeResult& probe) {
    return std::to_string(probe.Offset) + (probe.Ok ? " ok" : " error");
}

std::string ProbeJson(const engine::ProbeResult& probe) {
    return JsonObject()
        .Number("offset", probe.Offset)
        .Number("length", probe.Length)
        .Bool("ok", probe.Ok)
        .Text();
}

std::vector<std::string> SummaryLines(const engine::CheckSummary& summary) {
    // A size that differs was said first, when the check learned it.
    std::vector<std::string> lines;
    // The wording follows the counts: "1, it agrees", "256, all agree", "256, 1 differs" or "256,
    // 3 differ". No probes at all reads "0, all agree".
    std::string probes = "probes: " + std::to_string(summary.Probes) + ", ";
    if (summary.ProbesDiffering == 0)
        probes += summary.Probes == 1 ? "it agrees" : "all agree";
    else
        probes +=
            std::to_string(summary.ProbesDiffering) + (summary.ProbesDiffering == 1 ? " differs" : " differ");
    lines.push_back(probes);
    lines.push_back("compared: " + BytesText(summary.BytesCompared));
    // Last belongs to the stretch, hence the added one: 4096-8191 is 8191 - 4096 + 1 = 4096 bytes.
    for (const engine::ByteRange& stretch : summary.Damaged)
        lines.push_back("damaged: " + std::to_string(stretch.First) + "-" + std::to_string(stretch.Last) +
                        " (" + AboutSize(stretch.Last - stretch.First + 1) + ")");
    lines.push_back("fetched: " + BytesText(summary.BytesFetched));
    return lines;
}

std::string SummaryJson(const engine::CheckSummary& summary, const std::string& url,
                        const std::string& file) {
    std::vector<JsonObject> damaged;
    for (const engine::ByteRange& stretch : summary.Damaged)
        damaged.push_back(JsonObject().Number("first", stretch.First).Number("last", stretch.Last));
    // Both sizes are given here even when they are equal, and "agrees" comes from the same call
    // that picks the exit status, so a script can rely on either.
    const JsonObject fields = JsonObject()
                                  .String("url", url)
                                  .String("file", file)
                                  .Number("probes", summary.Probes)
                                  .Number("differing", summary.ProbesDiffering)
                                  .Number("bytes_compared", summary.BytesCompared)
                                  .Number("bytes_fetched", summary.BytesFetched)
                                  .Number("server_size", summary.ServerSize)
                                  .Number("local_size", summary.LocalSize)
                                  .Array("damaged", damaged)
                                  .Bool("agrees", summary.Agrees());
    // The outer "summary" key tells this line from the probe lines before it, which have "offset"
    // at the top level.
    return JsonObject().Object("summary", fields).Text();
}

}  // namespace cli
