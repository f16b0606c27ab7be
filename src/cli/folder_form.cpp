// The folder form: its options, the job, and its words as they come.
#include "cli/folder_form.h"

#include <atomic>
#include <chrono>

#include "cli/arguments.h"
#include "cli/folder_report.h"
#include "engine/folder/file_address.h"
#include "engine/folder_job.h"
#include "engine/http/url.h"
#include "rtl/os_folder.h"

namespace cli {

// Reads --list and --shard into a FolderForm, refuses arguments that do not fit the kind of URL
// given, and runs the folder job while printing what it reports. The option callbacks hold the
// form by reference, so it has to stay in place until the command line is parsed. The checks come
// after parsing and before the job, which takes copies of the form's values. The exit status comes
// from the job's summary.
void AddFolderOptions(CLI::App& command, FolderForm& form) {
    form.ListOption = AddValueOption(
        command, "--list", "FILE|URL",
        "a folder: the files are those this list names (as sha256sum writes it, a metalink, or one name a "
        "line), a local file or one on a server",
        [&form](const std::string& text) {
            if (text.empty()) throw UsageError("the name of the list is empty");
            // An address is taken as one; anything else names a local file.
            const bool address = text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0;
            // Both fields are written each time, so at most one is set: an address leaves List
            // empty, and a path leaves ListAt empty.
            form.List = address ? "" : text;
            form.ListAt.reset();
            if (address) form.ListAt = engine::ParseUrl(text);
        });
    form.ShardOption =
        AddValueOption(command, "--shard", "K/N",
                       "a folder: every Nth file of the list from the Kth on, for one of N machines",
                       [&form](const std::string& text) {
                           const std::optional<engine::Shard> shard = engine::ParseShard(text);
                           // Thrown before the assignment, so form.Shard keeps its earlier value
                           // when the text does not parse.
                           if (!shard) throw UsageError("'" + text + "' is not a shard K/N (1 <= K <= N)");
                           form.Shard = *shard;
                       });
}

bool IsFolderForm(const engine::Url& url) { return engine::IsFolderAddress(url); }

void RequireFolderFormForItsOptions(const engine::Url& url, const FolderForm& form) {
    if (IsFolderForm(url)) return;
    // count() tells whether the option was given, which the form's values cannot: a shard given
    // might equal the default one. A null pointer is an option that was not declared.
    for (CLI::Option* option : {form.ListOption, form.ShardOption})
        if (option != nullptr && option->count() > 0)
            throw UsageError(option->get_name() +
                             ": it is for a folder: a URL ending in / and a local folder");
}

void RequireAFileForTheFileForm(const engine::Url& url, const std::string& file) {
    // The URL is tested first, so the disk is asked only when the URL is of one file.
    if (!IsFolderForm(url) && os::IsFolder(file))
        throw UsageError(file + " is a folder: for a folder, end the URL with / (URL/ DIR)");
}

int RunFolderForm(const engine::Url& url, const std::string& folder, const engine::MendOptions& mend,
                  bool requireProof, const FolderForm& form, const CommonOptions& common, Output& output) {
    // Taken before the list is obtained, so the time shown includes that. A steady clock keeps a
    // change of the system's time out of it.
    const auto started = std::chrono::steady_clock::now();
    engine::FolderOptions options;
    options.Mend = mend;
    options.Part = form.Shard;
    options.ListPath = form.List;
    options.ListAt = form.ListAt;
    engine::FolderEvents events;
    events.Job.Progress = [&](int64_t done, int64_t total) {
        output.Progress(done, total, ProgressUnit::Files);
    };
    events.Job.Notice = [&](const std::string& line) { output.Message(line); };
    // Each file is said as soon as it has ended.
    events.File = [&](const engine::FolderFile& file) {
        output.Data(common.Json ? FileJson(file) : FileLine(file));
        output.Flush();
    };
    std::atomic<int64_t> files{0};  // of the job, once its list is known
    events.Job.Progress = [&](int64_t done, int64_t total) {
        files = total;
        output.Progress(done, total, ProgressUnit::Files);
    };
    engine::FolderSummary summary;
    // The stop report lives only inside this block: it is gone before the summary is written, and
    // also when the job throws.
    try {
        // A line a file, said once the file has ended.
        const Output::StopReport report(output, [&](int64_t ended) {
            // For a dry run stopped after 3 of 200 files: "the check of the folder was stopped
            // after 3 files of 200; nothing was written".
            std::string text = std::string("the ") + (mend.DryRun ? "check" : "mend") +
                               " of the folder was stopped after " + std::to_string(ended) +
                               (ended == 1 ? " file" : " files");
            // Zero means no total has been reported yet, so the text leaves it out.
            if (files > 0) text += " of " + std::to_string(files.load());
            if (mend.DryRun) return text + "; nothing was written";
            return text +
                   "; every file is as it was or as the server has it (one not here yet is built in "
                   "NAME.tessaly-part), and running the mend again finishes it";
        });
        summary = engine::RunFolder(common.Settings(url, output), folder, options, events);
    } catch (const engine::ENoFileList& none) {
        // Only this failure gains the hint about the option; other exceptions pass to the caller
        // as they are.
        throw Exception(none.Message() + ": give the list with --list FILE");
    }
    const int64_t milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    output.Finish();
    // The JSON summary carries the bytes and the time itself; as text they are a separate message,
    // apart from the data lines.
    if (common.Json) {
        output.Data(FolderSummaryJson(summary, form.Shard, mend.DryRun, milliseconds, url.Text(), folder));
    } else {
        output.Data(FolderSummaryLine(summary, form.Shard));
        output.Message(FolderFetchedLine(summary, milliseconds));
    }
    return FolderStatus(summary, requireProof);
}

}  // namespace cli
