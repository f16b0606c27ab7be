// tessaly-cli mend: the local file made equal to the server's copy, in place, with the fewest bytes
// fetched that what the server publishes allows, and a verdict that says how sure that is.
#include <atomic>
#include <chrono>
#include <limits>
#include <memory>

#include "cli/commands.h"
#include "cli/folder_form.h"
#include "cli/mend_report.h"
#include "digest/digest.h"
#include "engine/http/url.h"
#include "engine/mend_job.h"
#include "rtl/ascii_text.h"

namespace cli {
namespace {

// Declares the mend command and runs it. AddMendCommand binds the options to one shared
// MendCommandOptions, which parsing fills and the returned runner reads afterwards. RunMendCommand
// hands a folder address to RunFolderForm; for a single file it gives engine::RunMend callbacks
// that print stages, progress and stretches while the job runs. When the job returns, the same
// result yields both the summary and the exit status.
struct MendCommandOptions {
    engine::Url Url;
    std::string File;
    engine::MendOptions Mend;
    bool RequireProof = false;
    FolderForm Folder;
};

// As the maximum of --step this means no limit of its own: AddCountOption then words a refusal as
// "at least 1" instead of giving a range.
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// The labels are shown as they stand and also follow "the mend was stopped while", so a new one
// has to read well in both places. Without a default case, a compiler that warns about unhandled
// enumerators can point at a stage added later.
const char* StageLabel(engine::MendStage stage) {
    switch (stage) {
        case engine::MendStage::Looking: return "asking the server";
        case engine::MendStage::CheckingBlocks: return "scanning";
        case engine::MendStage::Hashing: return "proving";
        case engine::MendStage::Probing: return "sampling";
        case engine::MendStage::Narrowing: return "narrowing";
        case engine::MendStage::Fetching: return "fetching";
        case engine::MendStage::Comparing: return "comparing every byte";
        case engine::MendStage::Appending: return "appending";
        case engine::MendStage::Moving: return "moving";
    }
    return "";
}

// The callbacks capture locals by reference, so they are valid only until this function returns;
// RunMend is called and finished within it.
int RunMendCommand(const MendCommandOptions& options, const CommonOptions& common, Output& output) {
    if (IsFolderForm(options.Url))
        return RunFolderForm(options.Url, options.File, options.Mend, options.RequireProof, options.Folder,
                             common, output);
    // The steady clock does not jump when the system time is set, so the time taken cannot come
    // out negative.
    const auto started = std::chrono::steady_clock::now();
    ProgressUnit unit = ProgressUnit::Bytes;
    std::atomic<engine::MendStage> now{engine::MendStage::Looking};
    engine::MendEvents events;
    events.Stage = [&](engine::MendStage stage) {
        now = stage;
        // Progress receives two bare numbers, so the unit is chosen here, when the stage changes:
        // the two sampling stages count probes, the others bytes.
        unit = stage == engine::MendStage::Probing || stage == engine::MendStage::Narrowing
                   ? ProgressUnit::Probes
                   : ProgressUnit::Bytes;
        output.Stage(StageLabel(stage));
    };
    events.Job.Progress = [&](int64_t done, int64_t total) { output.Progress(done, total, unit); };
    events.Job.Notice = [&](const std::string& line) { output.Message(line); };
    // Without --verbose the Detail callback stays unset, unlike Notice, which is given to every
    // job.
    if (common.Verbose) events.Job.Detail = [&](const std::string& line) { output.Message(line); };
    // Each stretch is said as soon as it is written, so what a user sees is what the file holds.
    events.Stretch = [&](const engine::MendStretch& stretch) {
        output.Data(common.Json ? StretchJson(stretch) : StretchLine(stretch));
        output.Flush();
    };
    // The lambda bounds the life of the stop report: it is gone once RunMend returns or throws,
    // before the summary is printed. It also lets result be const.
    const engine::MendResult result = [&] {
        // A line a stretch, said once it is written.
        const Output::StopReport report(output, [&](int64_t stretches) {
            // Stopped in Fetching after one stretch, this gives "the mend was stopped while
            // fetching: 1 stretch written so far; ...". A dry run returns before the count is
            // used, because its stretches were found and not written.
            std::string text = "the mend was stopped while " + std::string(StageLabel(now.load())) + ": ";
            if (options.Mend.DryRun) return text + "nothing was written (dry run)";
            text += stretches == 0 ? "nothing was written yet"
                                   : std::to_string(stretches) +
                                         (stretches == 1 ? " stretch" : " stretches") + " written so far";
            return text + "; every byte of the local file is as it was or as the server has it, and " +
                   "running the mend again finishes it";
        });
        // The settings are built before RunMend starts, so their password warnings come ahead of
        // the job's own lines, and an unreadable certificate or netrc file that throws does so
        // before the job begins.
        return engine::RunMend(common.Settings(options.Url, output), options.File, options.Mend, events);
    }();
    const int64_t milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    output.Finish();
    // With --json the whole summary is one object. As text, only the verdict goes out through
    // Data, like the stretches; the reuse and fetch lines go through Message.
    if (common.Json) {
        output.Data(MendJson(result, options.Mend.DryRun, milliseconds, options.Url.Text(), options.File));
    } else {
        output.Data(VerdictLine(result, options.Mend.DryRun));
        if (result.Source == "zsync") output.Message(ReusedLine(result));
        output.Message(FetchedLine(result, milliseconds));
    }
    return VerdictStatus(result, options.RequireProof);
}

}  // namespace

// The value parsers keep references into the options and run after this function has returned, so
// the options live in a shared_ptr that the callback and the runner each hold a copy of.
Command AddMendCommand(CLI::App& app, CommonOptions& common) {
    auto options = std::make_shared<MendCommandOptions>();
    CLI::App* mend = app.add_subcommand(
        "mend", "Make the local file equal the server's copy, in place, and say how sure that is");
    AddUrlArgument(*mend, options->Url);
    AddFileArgument(*mend, options->File);
    // A lambda capturing &m refers to the Mend member inside the shared options, not to this local
    // name, so it stays valid after the return.
    engine::MendOptions& m = options->Mend;
    CLI::Option* zsync = AddUrlOption(*mend, "--zsync", m.ZsyncUrl,
                                      "the zsync control file (default URL.zsync, when the server has one)");
    CLI::Option* sha256 =
        AddValueOption(*mend, "--sha256", "HEX",
                       "the file's SHA-256 (default from URL.sha256 or SHA256SUMS beside the file)",
                       [&m](const std::string& text) {
                           const auto digest = digest::Digest::FromHex(text);
                           // The length is checked apart from the digits: whatever FromHex
                           // accepts, only 32 bytes, written as 64 digits, pass as a SHA-256.
                           if (!digest || digest->Size() != digest::DigestSize(digest::Algorithm::Sha256))
                               throw UsageError("'" + text + "' is not a SHA-256: 64 hexadecimal digits");
                           m.Sha256 = digest;
                       });
    CLI::Option* metalink = AddValueOption(
        *mend, "--metalink", "URL|FILE",
        "the metalink (default URL.meta4, or the one the server's answer links to); a FILE is read here",
        [&m](const std::string& text) {
            engine::GivenMetalink given;
            // Only these two prefixes, in either case, make the text an address. Anything else is
            // taken as a local path, even a text with another scheme, so just one of Where and
            // Path is filled.
            const bool address = ascii_text::StartsWithNoCase(text, "http://") ||
                                 ascii_text::StartsWithNoCase(text, "https://");
            if (address)
                given.Where = engine::ParseUrl(text);
            else
                given.Path = text;
            m.Metalink = given;
        });
    CLI::Option* mirror = AddValueOption(
        *mend, "--mirror", "URL",
        "another server of the same file, to fetch from too when what is published checks the bytes "
        "(a metalink's pieces, a control file's blocks); may be given more than once",
        [&m](const std::string& text) { m.Mirrors.push_back(engine::ParseUrl(text)); });
    AddFlag(*mend, "--full", m.Full,
            "compare every byte with the server's copy (fetches the whole file, writes only what differs)");
    AddFlag(*mend, "--dry-run", m.DryRun, "find and report the damage, write nothing");
    AddFlag(*mend, "--truncate", m.Truncate, "cut a local file longer than the server's copy to its length");
    AddFlag(*mend, "--require-proof", options->RequireProof,
            "exit 1 unless the file ends verified (a digest matches, or every byte was compared), even "
            "when sampling finds no damage");
    AddValueOption(*mend, "--seed", "FILE",
                   "another local file whose blocks may be used too, with a control file (an older "
                   "version, a sibling image); may be given more than once",
                   [&m](const std::string& text) { m.Seeds.push_back(text); });
    CLI::Option* newFile =
        AddValueOption(*mend, "-o,--output", "NEWFILE",
                       "build the server's copy into NEWFILE (made beside it, renamed into place when "
                       "complete), leaving FILE as it was",
                       [&m](const std::string& text) { m.Output = text; });
    AddCountOption(*mend, "--step", m.Plan.Step, 1, kLargest,
                   "sampling: from one probe to the next (default 1M)");
    AddCountOption(*mend, "--length", m.Plan.Length, 1, engine::CheckPlan::kMaxProbeLength,
                   "sampling: bytes in each probe, and how closely an edge is found (default 4K)");
    AddFolderOptions(*mend, options->Folder);
    AddCommonOptions(*mend, common);
    // The checks wait for the callback because options and arguments may come in any order:
    // whether URL names a folder is known only once parsing is done. The raw option pointers stay
    // good since the app owns the options.
    mend->callback([options, zsync, sha256, newFile, metalink, mirror] {
        RequireFolderFormForItsOptions(options->Url, options->Folder);
        RequireAFileForTheFileForm(options->Url, options->File);
        if (!IsFolderForm(options->Url)) return;
        // Only the options listed here are refused for a folder. The others, such as --seed and
        // --full, pass this check and reach RunFolderForm inside options.Mend.
        for (CLI::Option* one : {zsync, sha256, newFile, metalink, mirror})
            if (one->count() > 0)
                throw UsageError(one->get_name() +
                                 ": it is for one file: a folder's files each use what is published for it");
    });
    // The runner receives the common options as an argument when it is called, while its own copy
    // of the shared_ptr keeps the parsed mend options alive until then.
    return {
        mend,
        "tessaly-cli mend URL FILE [--zsync URL] [--metalink URL|FILE] [--mirror URL]... [--sha256 HEX] "
        "[--seed FILE]... [-o NEWFILE] [--full] "
        "[--dry-run] [--truncate] [--require-proof] [--step N] [--length N], or mend URL/ DIR [--list FILE] "
        "[--shard K/N] [...]",
        [options](const CommonOptions& c, Output& output) { return RunMendCommand(*options, c, output); }};
}

}  // namespace cli
