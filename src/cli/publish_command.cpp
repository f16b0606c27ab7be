// tessaly-cli publish: the metadata beside each file that lets clients mend their copies (FILE.zsync,
// FILE.meta4, and a folder's SHA256SUMS) made in one read of the file, or checked with --check.
#include <chrono>
#include <cstdio>
#include <memory>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/numbers.h"
#include "engine/publish_job.h"
#include "rtl/ascii_text.h"
#include "rtl/text_encoding.h"

namespace cli {
namespace {

// Filled while the arguments are parsed, then read by the command's callback and by whichever of
// the two runs is chosen. Check selects the run that only compares; Publish matters to the other
// one alone.
struct PublishCommandOptions {
    std::vector<std::string> Paths;
    engine::PublishOptions Publish;
    bool Check = false;
};

// A path or a name on a data line, its control bytes escaped (the JSON escapes its own).
std::string Shown(const std::string& text) { return text_encoding::EscapeControls(text, false); }

// Joins the names with commas, each escaped by itself; an empty list gives empty text.
std::string Listed(const std::vector<std::string>& names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ", ") + Shown(names[i]);
    return text;
}

// Turns the engine's events into output: progress and notices pass straight through, and each
// published file becomes one data line and adds to the totals. The handlers capture this
// function's locals by reference, which holds because they are used within the RunPublish call
// below. Whenever that call returns, the result is kExitSame; there is no differing outcome here.
int RunPublishing(const PublishCommandOptions& options, const CommonOptions& common, Output& output) {
    const auto started = std::chrono::steady_clock::now();
    int64_t bytes = 0, files = 0;
    engine::PublishEvents events;
    events.Job.Progress = [&](int64_t done, int64_t total) {
        output.Progress(done, total, ProgressUnit::Bytes);
    };
    events.Job.Notice = [&](const std::string& line) { output.Message(line); };
    // A new stage clears the counts and the rate's starting point, so each path's progress is
    // measured by itself.
    events.Starting = [&](const std::string& path) { output.Stage(path); };
    events.Published = [&](const engine::PublishedFile& file) {
        if (common.Json) {
            JsonObject fields = JsonObject().String("file", file.Path);
            // A negative size marks an entry that has no size or hash to give: both fields are
            // left out, and the totals below skip it, though what was written for it is still
            // listed.
            if (file.Size >= 0) fields.Number("size", file.Size).String("sha256", file.Sha256.Hex());
            output.Data(JsonObject().Object("published", fields.Strings("written", file.Written)).Text());
        } else {
            output.Data(Shown(file.Path) + ": wrote " + Listed(file.Written));
        }
        // Without this the line could sit in the output's buffer until later data or progress
        // pushed it out; a large file may follow, so its result is shown now.
        output.Flush();
        if (file.Size >= 0) {
            bytes += file.Size;
            ++files;
        }
    };
    {
        // Each output is whole or not there: a stop leaves nothing half written.
        const Output::StopReport report(output, [&](int64_t) {
            // The data line count passed in is ignored: the files counter leaves out entries
            // without a size, which have a data line too.
            return "publishing was stopped: " + CountText(files) +
                   (files == 1 ? " file was" : " files were") +
                   " published; every output is whole or not there, and running publish again finishes it";
        });
        // The stop report lives only for this call. Once the block closes, an interrupt gets the
        // output's general words instead of a claim about unfinished publishing.
        engine::RunPublish(options.Paths, options.Publish, events);
    }
    output.Finish();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!common.Json) {
        char took[32];
        std::snprintf(took, sizeof took, "%.2f s", seconds);
        // Goes to the standard error, so the standard output carries nothing but the line for each
        // file. With --json it is left out altogether.
        output.Message("published: " + CountText(files) + (files == 1 ? " file, " : " files, ") +
                       BytesText(bytes) + " read once in " + took);
    }
    return kExitSame;
}

// The counterpart of RunPublishing for --check: the same wiring of events, but each file is
// reported as matching or stale. The counters feed only the summary and the stop report; the exit
// status comes from what RunPublishCheck returns.
int RunChecking(const PublishCommandOptions& options, const CommonOptions& common, Output& output) {
    int64_t stale = 0, checked = 0;
    engine::PublishCheckEvents events;
    events.Job.Progress = [&](int64_t done, int64_t total) {
        output.Progress(done, total, ProgressUnit::Bytes);
    };
    events.Job.Notice = [&](const std::string& line) { output.Message(line); };
    events.Starting = [&](const std::string& path) { output.Stage(path); };
    events.Checked = [&](const engine::PublishCheck& check) {
        ++checked;
        if (!check.Matches()) ++stale;
        if (common.Json) {
            output.Data(JsonObject()
                            .Object("checked", JsonObject()
                                                   .String("file", check.Path)
                                                   .Bool("matches", check.Matches())
                                                   .Strings("matching", check.Matching)
                                                   .Strings("stale", check.Stale))
                            .Text());
        } else if (check.Matches()) {
            output.Data(Shown(check.Path) + ": still matches " + Listed(check.Matching));
        } else {
            // A stale file lists only its stale entries here; the ones that still match appear
            // only in the JSON form, which gives both lists. Entries are parted by semicolons, so
            // one that contains a comma still reads as one.
            std::string line = Shown(check.Path) + ": stale: ";
            for (size_t i = 0; i < check.Stale.size(); ++i)
                line += (i == 0 ? "" : "; ") + Shown(check.Stale[i]);
            output.Data(line);
        }
        output.Flush();
    };
    // The lambda is called at once, which lets the result be const and ends the stop report before
    // the output is finished.
    const bool all = [&] {
        const Output::StopReport report(output, [&](int64_t) {
            return "the check was stopped: " + CountText(checked) + (checked == 1 ? " file" : " files") +
                   " checked, nothing written";
        });
        return engine::RunPublishCheck(options.Paths, events);
    }();
    output.Finish();
    if (!common.Json)
        output.Message("checked: " + CountText(checked) + (checked == 1 ? " file, " : " files, ") +
                       CountText(stale) + " stale");
    return all ? kExitSame : kExitDiffer;
}

// Case does not matter, so "SHA-224" and "sha224" choose the same algorithm. A refused name is
// quoted as the user typed it, not in its lowered form.
digest::Algorithm StrongNamed(const std::string& text) {
    const std::string name = ascii_text::Lower(text);
    if (name == "md4") return digest::Algorithm::Md4;
    if (name == "md5") return digest::Algorithm::Md5;
    if (name == "sha224" || name == "sha-224") return digest::Algorithm::Sha224;
    throw UsageError("'" + text + "' is not md4, md5 or sha224");
}

}  // namespace

// Declares the command in one pass and returns what is needed to run it later. The options live in
// a shared pointer because the parser's callback and the returned function both use them after
// this function has returned. The order is: values are parsed into them, the callback checks how
// they combine, then the returned function does the work.
Command AddPublishCommand(CLI::App& app, CommonOptions& common) {
    auto options = std::make_shared<PublishCommandOptions>();
    CLI::App* publish = app.add_subcommand(
        "publish", "Write beside each file (or each file of a folder) what lets clients mend their copies");
    publish->add_option("FILE", options->Paths, "the files to publish, or folders of them")
        ->required()
        ->type_name("");
    engine::PublishOptions& p = options->Publish;
    // The option handles are kept so that the callback can ask whether each was given.
    CLI::Option* strong = AddValueOption(
        *publish, "--strong", "HASH",
        "the control file's block hash: md4 (default; the form zsync 0.6.2 reads), md5 or sha224 (the newer "
        "forms)",
        [&p](const std::string& text) { p.Strong = StrongNamed(text); });
    // The parser enforces only the range here; the power of two is checked in the callback.
    CLI::Option* block =
        AddCountOption(*publish, "--block-size", p.BlockSize, engine::kSmallestPublishedBlock,
                       engine::kLargestPublishedBlock,
                       "the control file's block size, a power of two (default as zsyncmake chooses)");
    CLI::Option* piece = AddCountOption(*publish, "--piece-size", p.PieceSize, engine::kSmallestPiece,
                                        engine::kLargestPiece, "the metalink's SHA-256 pieces (default 1M)");
    CLI::Option* url = AddValueOption(
        *publish, "--url", "BASE",
        "a folder the files are served from, for the metalink and the control file (repeat it: best first)",
        [&p](const std::string& text) {
            // Files are addressed beneath this base, and a query would stand in the way of that,
            // so it is refused during parsing. Repeated options append, which keeps the user's
            // order of preference.
            engine::Url base = engine::ParseUrl(text);
            if (base.Target.find('?') != std::string::npos)
                throw UsageError("'" + text + "' is a folder's address: it takes no query");
            p.Bases.push_back(std::move(base));
        });
    AddFlag(*publish, "--check", options->Check,
            "check what is published beside each file instead: exit 1 when any of it is stale");
    AddCommonOptions(*publish, common);
    // Runs after this command's arguments are parsed, since --check may stand before or after the
    // options it excludes.
    publish->callback([options, strong, block, piece, url] {
        const int64_t size = options->Publish.BlockSize;
        // A power of two has a single bit set, so clearing its lowest bit leaves zero: 4096 & 4095
        // is 0, while 6144 & 6143 is 4096 and is refused. Zero passes too. This comes before the
        // --check test, so a bad size is reported first.
        if ((size & (size - 1)) != 0)
            throw UsageError("--block-size: " + CountText(size) + " is not a power of two");
        if (!options->Check) return;
        // Tests whether the option was given, not its value: naming the default explicitly, as in
        // --strong md4, is refused as well.
        for (CLI::Option* one : {strong, block, piece, url})
            if (one->count() > 0)
                throw UsageError("--check: it reads what is published; " + one->get_name() +
                                 " is for making it");
    });
    return {
        publish,
        "tessaly-cli publish FILE|DIR/... [--strong md4|md5|sha224] [--block-size N] [--piece-size N] [--url "
        "BASE]..., "
        "or publish --check FILE|DIR/...",
        [options](const CommonOptions& c, Output& output) {
            // The captured shared pointer keeps the parsed options alive until the command has
            // run.
            return options->Check ? RunChecking(*options, c, output) : RunPublishing(*options, c, output);
        }};
}

}  // namespace cli
