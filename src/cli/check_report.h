// What the check shows: a line per probe, and the summary, as text or as JSON.
#pragma once

#include <string>
#include <vector>

#include "engine/check_job.h"

namespace cli {
// "1048576 ok", "2097152 error": the window's log lines.
std::string ProbeLine(const engine::ProbeResult& probe);
// {"offset":1048576,"length":4096,"ok":true}
std::string ProbeJson(const engine::ProbeResult& probe);

// For the standard error: the probes, the bytes compared, each damaged stretch, the bytes fetched
// (a size that differs is said when the check learns it, before the probes).
std::vector<std::string> SummaryLines(const engine::CheckSummary& summary);
// {"summary":{...}}, with the address and the local file as given.
std::string SummaryJson(const engine::CheckSummary& summary, const std::string& url, const std::string& file);

}  // namespace cli
