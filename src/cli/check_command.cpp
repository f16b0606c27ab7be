// tessaly-cli check: probes of the local file compared with the server's copy.
#include <atomic>
#include <limits>
#include <memory>

#include "cli/check_report.h"
#include "cli/commands.h"
#include "cli/folder_form.h"
#include "engine/check_job.h"

namespace cli {
namespace {

// Compares a local file with the server's copy by probes, or hands a URL of the folder form to the
// mend's dry run. CLI11 fills one shared options object while it parses, a callback then refuses
// combinations that make no sense, and the command's run function reads the same object
// afterwards. During the check each probe becomes one line of output as its result arrives; the
// summary follows once the check has returned, and its verdict picks the exit status.
struct CheckOptions {
    engine::Url Url;
    std::string File;
    engine::CheckPlan Plan;
    FolderForm Folder;
};

constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// A folder is checked as the mend's dry run checks it: a report, nothing written.
int RunCheckOfFolder(const CheckOptions& options, const CommonOptions& common, Output& output) {
    // No from or to is carried over: the parse callback has already refused both for a folder.
    // Whole becomes Full here, not a step equal to the length as for one file.
    engine::MendOptions mend;
    mend.DryRun = true;
    mend.Full = options.Plan.Whole;
    mend.Plan.Step = options.Plan.Step;
    mend.Plan.Length = options.Plan.Length;
    return RunFolderForm(options.Url, options.File, mend, false, options.Folder, common, output);
}

int RunCheckCommand(const CheckOptions& options, const CommonOptions& common, Output& output) {
    if (IsFolderForm(options.Url)) return RunCheckOfFolder(options, common, output);
    engine::CheckPlan plan = options.Plan;
    // Probes then lie end to end: with a length of 4096 they start at 0, 4096, 8192 and so on,
    // leaving no gap. The options are const, so the copy is changed.
    if (plan.Whole) plan.Step = plan.Length;
    // Atomic because the stop report below reads them, and Ctrl-C is handled on a thread of its
    // own.
    std::atomic<int64_t> differing{0}, total{0};
    engine::JobEvents events;
    events.Progress = [&](int64_t done, int64_t all) {
        total = all;
        output.Progress(done, all, ProgressUnit::Probes);
    };
    events.Notice = [&](const std::string& line) { output.Message(line); };
    const auto onProbe = [&](const engine::ProbeResult& probe) {
        // Exactly one line for each probe, agreeing or not: the stop report takes its number of
        // probes from the lines given.
        output.Data(common.Json ? ProbeJson(probe) : ProbeLine(probe));
        if (!probe.Ok) ++differing;
    };
    // The lambda bounds the life of the stop report: it is gone once RunCheck returns or throws,
    // so the summary is written without it.
    const engine::CheckSummary summary = [&] {
        // A line a probe: the lines given are the probes made.
        const Output::StopReport report(output, [&](int64_t probes) {
            return "the check was stopped after " + std::to_string(probes) + " of " + std::to_string(total) +
                   " probes (" + std::to_string(differing) +
                   " differing); the local file was not changed, and running the check again makes it whole";
        });
        return engine::RunCheck(common.Settings(options.Url, output), options.File, plan, onProbe, events);
    }();
    output.Finish();
    // As JSON the summary joins the probes on the standard output; as text it goes out as
    // messages, leaving the probe lines there by themselves.
    if (common.Json)
        output.Data(SummaryJson(summary, options.Url.Text(), options.File));
    else
        for (const std::string& line : SummaryLines(summary)) output.Message(line);
    return summary.Agrees() ? kExitSame : kExitDiffer;
}

}  // namespace

Command AddCheckCommand(CLI::App& app, CommonOptions& common) {
    // Shared, since the parse writes into it after this function has returned; both lambdas below
    // keep it alive.
    auto options = std::make_shared<CheckOptions>();
    CLI::App* check = app.add_subcommand("check", "Compare probes of the local file with the server's copy");
    AddUrlArgument(*check, options->Url);
    AddFileArgument(*check, options->File);
    engine::CheckPlan& plan = options->Plan;
    CLI::Option* from =
        AddCountOption(*check, "--from", plan.From, 0, kLargest, "the first probe's offset (default 0)");
    CLI::Option* step =
        AddCountOption(*check, "--step", plan.Step, 1, kLargest, "from one probe to the next (default 1M)");
    AddCountOption(*check, "--length", plan.Length, 1, engine::CheckPlan::kMaxProbeLength,
                   "bytes in each probe (default 4K, at most 16M)");
    CLI::Option* to = AddCountOption(*check, "--to", plan.To, 1, kLargest,
                                     "no probe past this offset (default the end of the file)");
    AddFlag(*check, "--whole", plan.Whole, "compare every byte: the step is the probe's length");
    AddFolderOptions(*check, options->Folder);
    AddCommonOptions(*check, common);
    check->callback([options, step, from, to] {
        RequireFolderFormForItsOptions(options->Url, options->Folder);
        RequireAFileForTheFileForm(options->Url, options->File);
        // Counts show what was given, where values could not: "--from 0" equals the default and is
        // refused for a folder all the same.
        if (IsFolderForm(options->Url))
            for (CLI::Option* one : {from, to})
                if (one->count() > 0)
                    throw UsageError(one->get_name() +
                                     ": it is for one file: a folder's files are checked whole");
        // Said here rather than with CLI11's excludes, which would clutter the help.
        if (options->Plan.Whole && step->count() > 0)
            throw UsageError("--whole: it sets the step itself: give --whole or --step, not both");
        // A negative end means none was given, as the option itself takes nothing below 1. With
        // --from 4096, --to 4096 is refused and 4097 passes.
        if (options->Plan.To >= 0 && options->Plan.To <= options->Plan.From)
            throw UsageError("--to: it must lie past --from");
    });
    return {
        check,
        "tessaly-cli check URL FILE [--from N] [--step N] [--length N] [--to N] [--whole], or check URL/ DIR "
        "[--list FILE] [--shard K/N] [...]",
        [options](const CommonOptions& c, Output& output) { return RunCheckCommand(*options, c, output); }};
}

}  // namespace cli
