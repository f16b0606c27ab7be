// The folder's lines and its summary.
#include "cli/folder_report.h"

#include <cstdio>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/mend_report.h"
#include "cli/numbers.h"
#include "rtl/text_encoding.h"

namespace cli {
namespace {

using engine::FolderOutcome;

// Turns the results of a folder job into text lines, JSON lines and an exit status; it prints
// nothing and keeps no state. A file's outcome decides its wording: a mend tells what was written,
// a dry run what was found, and a failure or difference gives its reason or the mend's verdict.
// The JSON forms embed the matching text line, so both say the same thing. The status is worked
// out from the summary's counts, not from the lines.
const char* OutcomeName(FolderOutcome outcome) {
    switch (outcome) {
        case FolderOutcome::Verified: return "verified";
        case FolderOutcome::Sampled: return "sampled";
        case FolderOutcome::Compared: return "compared";
        case FolderOutcome::Mended: return "mended";
        case FolderOutcome::Downloaded: return "downloaded";
        case FolderOutcome::Differs: return "differs";
        case FolderOutcome::Damaged: return "damaged";
        case FolderOutcome::Missing: return "missing";
        case FolderOutcome::Failed: return "failed";
        case FolderOutcome::Refused: return "refused";
    }
    // Reached only by a value that has no case above; callers still get a string they can append.
    return "?";
}

// The name on a line of its own: a byte that could steer the terminal (a line feed in a name) is
// written \xNN, so every file stays one line.
std::string Shown(const std::string& name) { return text_encoding::EscapeControls(name, false); }

// Takes whole phrases, because more than an ending can change: 1 gives "1 probe agrees", 3 gives
// "3 probes agree". Zero takes the plural.
std::string Plural(int64_t count, const char* one, const char* several) {
    return std::to_string(count) + " " + (count == 1 ? one : several);
}

// What a mend did to the file: "2 stretches", "the missing 1048576 bytes appended", "5000 bytes past
// the end cut".
std::string WhatWasWritten(const engine::FolderFile& file) {
    // Repaired stretches are only counted, while an appended or cut one gets a phrase with its
    // length. Two repaired and 4096 bytes appended give "2 stretches, the missing 4096 bytes
    // appended".
    int64_t repaired = 0;
    std::vector<std::string> parts;
    for (const engine::MendStretch& stretch : file.Stretches) {
        const int64_t length = stretch.Range.Length();
        switch (stretch.What) {
            case engine::MendStretch::Action::Repaired: ++repaired; break;
            case engine::MendStretch::Action::Appended:
                parts.push_back("the missing " + Plural(length, "byte", "bytes") + " appended");
                break;
            case engine::MendStretch::Action::Cut:
                parts.push_back(Plural(length, "byte", "bytes") + " past the end cut");
                break;
            // Damaged, Missing and Extra are findings, which WhatWasFound words; here they add
            // nothing.
            default: break;
        }
    }
    // The count is known only after the loop, so it is put in front of the phrases already
    // gathered.
    if (repaired > 0) parts.insert(parts.begin(), Plural(repaired, "stretch", "stretches"));
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// What a dry run found: "2 damaged stretches", "the last 1048576 bytes missing", "the SHA-256 does
// not match".
std::string WhatWasFound(const engine::FolderFile& file) {
    // Counted as in WhatWasWritten, but for the findings: one damaged stretch and 10 bytes too
    // many give "1 damaged stretch, 10 bytes past the end of the server's copy".
    int64_t damaged = 0;
    std::vector<std::string> parts;
    for (const engine::MendStretch& stretch : file.Stretches) {
        const int64_t length = stretch.Range.Length();
        switch (stretch.What) {
            case engine::MendStretch::Action::Damaged: ++damaged; break;
            case engine::MendStretch::Action::Missing:
                parts.push_back("the last " + Plural(length, "byte", "bytes") + " missing");
                break;
            case engine::MendStretch::Action::Extra:
                parts.push_back(Plural(length, "byte", "bytes") + " past the end of the server's copy");
                break;
            default: break;
        }
    }
    if (damaged > 0) parts.insert(parts.begin(), Plural(damaged, "damaged stretch", "damaged stretches"));
    // Digests are told beside the stretches, since either may be there without the other. Two
    // names are joined as "the A and B do not match". A file without a mend result skips this.
    if (file.Mend && !file.Mend->DigestsDiffering.empty()) {
        std::string names;
        for (const std::string& name : file.Mend->DigestsDiffering)
            names += (names.empty() ? "" : " and ") + name;
        parts.push_back("the " + names +
                        (file.Mend->DigestsDiffering.size() == 1 ? " does not match" : " do not match"));
    }
    if (!file.Why.empty()) parts.push_back(file.Why);
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
}

// The mend's verdict without its first word: "the SHA-256 does not match", "the local file holds
// 5000 bytes more than the server's copy and was left alone (--truncate cuts them)".
std::string VerdictDetail(const engine::FolderFile& file) {
    // A reason of the file's own goes before the verdict. This also keeps the next line from
    // reading an absent mend; with neither, the result is empty.
    if (!file.Why.empty() || !file.Mend) return file.Why;
    const std::string verdict = VerdictLine(*file.Mend, false);
    // Cuts at the first ": " only, so "a: b: c" gives "b: c" and a later colon stays. A verdict
    // without one is returned whole.
    const size_t colon = verdict.find(": ");
    return colon == std::string::npos ? verdict : verdict.substr(colon + 2);
}

}  // namespace

std::string FileLine(const engine::FolderFile& file) {
    // Escaped once here for every line below. FileJson passes the raw name to its own field, where
    // JsonString does the escaping.
    const std::string name = Shown(file.Name);
    // What an unproven mend rests on.
    const bool compared = file.Mend && file.Mend->Verdict == engine::MendVerdict::Compared;
    // Used by the Mended case alone, and there only when the file is not proven.
    const std::string unproven = compared ? " (compared, not verified)" : " (sampled, not verified)";
    switch (file.Outcome) {
        case FolderOutcome::Verified: return "verified " + name;
        case FolderOutcome::Sampled:
            return "sampled " + name + ": " +
                   Plural(file.Mend ? file.Mend->Probes : 0, "probe agrees", "probes agree") +
                   ", nothing published proves it";
        case FolderOutcome::Mended:
            return "mended " + name + ": " + WhatWasWritten(file) + (file.Proven ? "" : unproven);
        case FolderOutcome::Compared:
            return "compared " + name +
                   ": every byte agrees, but the server's copy has no validator to hold it still";
        case FolderOutcome::Downloaded:
            // A proven download reads "verified" here, while OutcomeName still says "downloaded"
            // in the JSON outcome and in the summary's counts.
            return file.Proven ? "verified " + name + " (downloaded)"
                               : "downloaded " + name + " (nothing published proves it)";
        case FolderOutcome::Missing: return "missing " + name;
        case FolderOutcome::Damaged: return "damaged " + name + ": " + WhatWasFound(file);
        case FolderOutcome::Differs:
        case FolderOutcome::Failed:
        case FolderOutcome::Refused:
            // The three share one form, and the first word comes from OutcomeName.
            return std::string(OutcomeName(file.Outcome)) + " " + name + ": " + VerdictDetail(file);
    }
    return name;
}

std::string FileJson(const engine::FolderFile& file) {
    JsonObject fields = JsonObject()
                            .String("name", file.Name)
                            .String("outcome", OutcomeName(file.Outcome))
                            .Bool("verified", file.Proven)
                            .String("text", FileLine(file));
    // The reason is written only when there is one, and the verdict, stretches and sizes only with
    // a mend result, so a reader of the JSON has to take these keys as optional. The bytes fetched
    // are written for every file.
    if (!file.Why.empty()) fields.String("reason", file.Why);
    if (file.Mend) {
        fields.String("verdict", VerdictLine(*file.Mend, false));
        std::vector<JsonObject> stretches;
        for (const engine::MendStretch& stretch : file.Stretches) stretches.push_back(StretchFields(stretch));
        fields.Array("stretches", stretches);
        fields.Number("server_size", file.Mend->ServerSize).Number("local_size", file.Mend->LocalSize);
    }
    fields.Number("bytes_fetched", file.BytesFetched);
    return JsonObject().Object("file", fields).Text();
}

std::string FolderSummaryLine(const engine::FolderSummary& summary, engine::Shard shard) {
    std::string text = Plural(summary.Files, "file", "files");
    // A count of 1 is the whole list, so no share is mentioned.
    if (shard.Count > 1)
        text += " (shard " + std::to_string(shard.Index) + "/" + std::to_string(shard.Count) + " of " +
                std::to_string(summary.Listed) + ")";
    std::string counts;
    // The index is the outcome's value, so Counts has to follow the enum's order, and so does the
    // text. Outcomes with a count of zero are left out.
    for (size_t i = 0; i < engine::kFolderOutcomes; ++i)
        if (summary.Counts[i] > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(summary.Counts[i]) + " " +
                      OutcomeName(static_cast<FolderOutcome>(i));
    return text + (counts.empty() ? "" : ": " + counts);
}

std::string FolderFetchedLine(const engine::FolderSummary& summary, int64_t milliseconds) {
    char seconds[32];
    // 90 milliseconds give "0.09 s". Even the longest int64_t value takes 22 characters, which the
    // buffer holds.
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(milliseconds) / 1000);
    return "fetched: " + BytesText(summary.BytesFetched) + " in " + seconds;
}

std::string FolderSummaryJson(const engine::FolderSummary& summary, engine::Shard shard, bool dryRun,
                              int64_t milliseconds, const std::string& url, const std::string& folder) {
    // Unlike the text line, this writes the zero counts too, so each outcome's key is present.
    JsonObject counts;
    for (size_t i = 0; i < engine::kFolderOutcomes; ++i)
        counts.Number(OutcomeName(static_cast<FolderOutcome>(i)), summary.Counts[i]);
    const JsonObject fields = JsonObject()
                                  .String("url", url)
                                  .String("folder", folder)
                                  .String("list", summary.ListFrom)
                                  .Number("listed", summary.Listed)
                                  .Number("files", summary.Files)
                                  .Number("shard", shard.Index)
                                  .Number("shards", shard.Count)
                                  .Object("outcomes", counts)
                                  .String("text", FolderSummaryLine(summary, shard))
                                  .Number("unverified", summary.Unproven)
                                  .Number("bytes_fetched", summary.BytesFetched)
                                  .Number("milliseconds", milliseconds)
                                  .Bool("dry_run", dryRun);
    return JsonObject().Object("summary", fields).Text();
}

int FolderStatus(const engine::FolderSummary& summary, bool requireProof) {
    // Tested first, so trouble outranks a difference: one failed file among five damaged ones
    // gives 2, not 1.
    if (summary.Count(FolderOutcome::Failed) > 0 || summary.Count(FolderOutcome::Refused) > 0)
        return kExitTrouble;
    // Unproven files matter only on request: with 3 of them and nothing else wrong, the status is
    // 1 with requireProof and 0 without.
    if (summary.Count(FolderOutcome::Differs) > 0 || summary.Count(FolderOutcome::Damaged) > 0 ||
        summary.Count(FolderOutcome::Missing) > 0 || (requireProof && summary.Unproven > 0))
        return kExitDiffer;
    return kExitSame;
}

}  // namespace cli
