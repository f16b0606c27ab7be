// The mend's lines and its verdict.
#include "cli/mend_report.h"

#include <cstdio>
#include <vector>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/numbers.h"

namespace cli {
namespace {

// Turns the engine's stretches and its final result into text lines, JSON objects and an exit
// status. Each function works from its arguments alone and keeps no state, so they can be called
// in any order. The text and JSON forms share their wording: both take the action's name from
// here, and MendJson carries the sentence VerdictLine builds. The lists of digests go through
// Names and Agree, which supply the commas, the "and" and the verb.
const char* ActionName(engine::MendStretch::Action action) {
    switch (action) {
        case engine::MendStretch::Action::Repaired: return "repaired";
        case engine::MendStretch::Action::Damaged: return "damaged";
        case engine::MendStretch::Action::Appended: return "appended";
        case engine::MendStretch::Action::Missing: return "missing";
        case engine::MendStretch::Action::Cut: return "cut";
        case engine::MendStretch::Action::Extra: return "extra";
    }
    return "?";
}

// These words go only into the JSON, where a script can branch on them. They follow the verdict
// alone: a new file with no probes reads "downloaded: ..." as text but is still "sampled" here.
const char* VerdictName(engine::MendVerdict verdict) {
    switch (verdict) {
        case engine::MendVerdict::Verified: return "verified";
        case engine::MendVerdict::Compared: return "compared";
        case engine::MendVerdict::Sampled: return "sampled";
        case engine::MendVerdict::Damaged: return "damaged";
        case engine::MendVerdict::Differs: return "differs";
    }
    return "?";
}

// "SHA-256", "SHA-1 of the zsync control file and SHA-256".
std::string Names(const std::vector<std::string>& names) {
    std::string text;
    // Three names A, B and C give "A, B and C": nothing before the first, a comma before the
    // second, " and " before the last. The first is tested before the last, so a single name gets
    // no " and ".
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    return text;
}

// A name of several things ("SHA-256 pieces of the metalink") agrees as several do.
std::string Agree(const std::vector<std::string>& names, const char* one, const char* several) {
    // The size is tested first, so front() is not reached on an empty list. "SHA-256" alone takes
    // the singular, while "SHA-256 pieces of the metalink" is one entry that takes the plural.
    const bool plural = names.size() != 1 || names.front().find(" pieces ") != std::string::npos;
    return Names(names) + (plural ? several : one);
}

}  // namespace

// The range is printed with both ends included, so 1000-1999 is 1000 bytes.
std::string StretchLine(const engine::MendStretch& stretch) {
    const int64_t length = stretch.Range.Length();
    std::string line = std::string(ActionName(stretch.What)) + " " + std::to_string(stretch.Range.First) +
                       "-" + std::to_string(stretch.Range.Last);
    switch (stretch.What) {
        case engine::MendStretch::Action::Repaired:
            // This is the number of bytes that differed, which can be smaller than the stretch;
            // its length can be had from the range.
            return line + ": " + ExactBytes(stretch.Differing) + " differed";
        case engine::MendStretch::Action::Damaged:
            // A negative Differing means the bytes were not counted. The line then gives the
            // rounded length of the stretch instead: 4096 bytes show as "(about 4 KiB)".
            if (stretch.Differing >= 0)
                return line + ": " + ExactBytes(stretch.Differing) +
                       (stretch.Differing == 1 ? " differs" : " differ");
            return line + " (" + AboutSize(length) + ")";
        case engine::MendStretch::Action::Appended:
        case engine::MendStretch::Action::Missing: return line + ": " + ExactBytes(length);
        case engine::MendStretch::Action::Cut:
        case engine::MendStretch::Action::Extra:
            return line + ": " + ExactBytes(length) + " past the end of the server's copy";
    }
    return line;
}

std::string StretchJson(const engine::MendStretch& stretch) {
    // The outer key tells this line from the closing one, whose key is "mend", when a script reads
    // them in turn.
    return JsonObject().Object("stretch", StretchFields(stretch)).Text();
}

JsonObject StretchFields(const engine::MendStretch& stretch) {
    // The setters return a reference, here into a temporary, so the result is copied into a value;
    // a reference kept in its place would dangle after this statement.
    JsonObject fields = JsonObject()
                            .String("action", ActionName(stretch.What))
                            .Number("first", stretch.Range.First)
                            .Number("last", stretch.Range.Last)
                            .Number("length", stretch.Range.Length());
    // An uncounted difference is left out rather than written as a negative number, so a reader of
    // the JSON has to treat "differing" as optional.
    if (stretch.Differing >= 0) fields.Number("differing", stretch.Differing);
    return fields;
}

// The dry run changes only the Damaged sentence; the other verdicts read the same whether or not
// writing was allowed.
std::string VerdictLine(const engine::MendResult& result, bool dryRun) {
    switch (result.Verdict) {
        case engine::MendVerdict::Verified: {
            // Both proofs can hold at once. A full comparison with one matching digest gives
            // "verified: every byte compared and SHA-256 matches"; with the digest alone,
            // "verified: SHA-256 matches".
            std::vector<std::string> shown;
            if (result.EveryByteCompared) shown.push_back("every byte compared");
            if (!result.DigestsMatching.empty())
                shown.push_back(Agree(result.DigestsMatching, " matches", " match"));
            return "verified: " + Names(shown);
        }
        case engine::MendVerdict::Compared:
            return "compared: every byte compared, but the server's copy has no validator: a change during "
                   "the mend cannot be ruled out";
        case engine::MendVerdict::Sampled:
            // Built from nothing: every byte came from the server, and nothing it published proves them.
            if (result.NewFile && result.Probes == 0)
                return "downloaded: a plain download, nothing published beside the file proves it";
            return "sampled: " + std::to_string(result.Probes) +
                   (result.Probes == 1 ? " probe agrees" : " probes agree") +
                   "; damage between probes cannot be ruled out";
        case engine::MendVerdict::Damaged: {
            std::string text = "damaged: ";
            // Either reason may stand alone or both together. Two stretches and one failed digest
            // give "damaged: 2 stretches found, the SHA-256 does not match"; with no stretch found
            // the text starts at "the SHA-256".
            if (result.Found > 0)
                text += std::to_string(result.Found) +
                        (result.Found == 1 ? " stretch found" : " stretches found");
            if (!result.DigestsDiffering.empty())
                text += (result.Found > 0 ? ", the " : "the ") +
                        Agree(result.DigestsDiffering, " does not match", " do not match");
            return text + (dryRun ? "; nothing was written (dry run)" : "");
        }
        case engine::MendVerdict::Differs:
            // A failed digest is the stronger reason and is told first. Without one, this verdict
            // is about length: a local file of 1500 bytes against 1000 at the server is said to
            // hold 500 bytes more.
            if (!result.DigestsDiffering.empty())
                return std::string("differs: ") +
                       (result.EveryByteCompared ? "every byte compared, but the " : "the ") +
                       Agree(result.DigestsDiffering, " does not match", " do not match") +
                       ": it is not of the server's copy";
            return "differs: the local file holds " + ExactBytes(result.LocalSize - result.ServerSize) +
                   " more than the server's copy and was left alone (--truncate cuts them)";
    }
    return "";
}

// Verified gives the good status whatever the options, and Damaged and Differs give the bad one.
// Only the two verdicts between them depend on requireProof.
int VerdictStatus(const engine::MendResult& result, bool requireProof) {
    if (result.Verdict == engine::MendVerdict::Verified) return kExitSame;
    // Compared counts as unproven along with Sampled, since a change at the server during the mend
    // cannot be ruled out for it.
    const bool unproven =
        result.Verdict == engine::MendVerdict::Compared || result.Verdict == engine::MendVerdict::Sampled;
    return unproven && !requireProof ? kExitSame : kExitDiffer;
}

std::string FetchedLine(const engine::MendResult& result, int64_t milliseconds) {
    char seconds[32];
    // Dividing as a double keeps the fraction: 1400 milliseconds print as "1.40 s", where integer
    // division would leave 1.
    std::snprintf(seconds, sizeof seconds, "%.2f s", static_cast<double>(milliseconds) / 1000);
    return "fetched: " + BytesText(result.BytesFetched) + " in " + seconds;
}

std::string ReusedLine(const engine::MendResult& result) {
    return "reused " + ExactBytes(result.ReusedFromLocal) + " from the local file, " +
           std::to_string(result.ReusedFromSeeds) + " from seeds; fetched " +
           std::to_string(result.BytesFetched);
}

std::string MendJson(const engine::MendResult& result, bool dryRun, int64_t milliseconds,
                     const std::string& url, const std::string& file) {
    // The digests that match come first, then those that differ, each as an object with its name
    // and a flag, so one array holds both lists of the result.
    std::vector<JsonObject> digests;
    for (const std::string& name : result.DigestsMatching)
        digests.push_back(JsonObject().String("name", name).Bool("matches", true));
    for (const std::string& name : result.DigestsDiffering)
        digests.push_back(JsonObject().String("name", name).Bool("matches", false));
    // The object holds the counts as plain numbers beside the "text" sentence, so a script need
    // not parse words. The reuse counts are given for every source, unlike the text form, which
    // shows them for zsync only.
    const JsonObject fields = JsonObject()
                                  .String("url", url)
                                  .String("file", file)
                                  .String("source", result.Source)
                                  .String("verdict", VerdictName(result.Verdict))
                                  .String("text", VerdictLine(result, dryRun))
                                  .Bool("every_byte_compared", result.EveryByteCompared)
                                  .Array("digests", digests)
                                  .Number("probes", result.Probes)
                                  .Number("found", result.Found)
                                  .Number("repaired", result.Repaired)
                                  .Number("server_size", result.ServerSize)
                                  .Number("local_size", result.LocalSize)
                                  .Number("bytes_fetched", result.BytesFetched)
                                  .Number("reused_from_local_file", result.ReusedFromLocal)
                                  .Number("reused_from_seeds", result.ReusedFromSeeds)
                                  .Number("bytes_moved", result.BytesMoved)
                                  .Number("most_bytes_held", result.MostHeld)
                                  .Number("flushes", result.Flushes)
                                  .Number("scan_milliseconds", result.ScanMilliseconds)
                                  .Number("move_milliseconds", result.MoveMilliseconds)
                                  .Number("flush_milliseconds", result.FlushMilliseconds)
                                  .Number("milliseconds", milliseconds)
                                  .Bool("dry_run", dryRun);
    return JsonObject().Object("mend", fields).Text();
}

}  // namespace cli
