// tessaly-cli repair: one range fetched and written over the local file, only where it differs.
#include <atomic>
#include <limits>
#include <memory>

#include "cli/commands.h"
#include "cli/json.h"
#include "cli/numbers.h"
#include "engine/repair_job.h"

namespace cli {
namespace {

// Once parsing and the callback have passed, Start is at least 0, Length at least 1, and their sum
// fits in an int64_t.
struct RepairOptions {
    engine::Url Url;
    std::string File;
    int64_t Start = 0, Length = 0;
};

// Serves both as the upper bound of each option and as the limit for the end of the range.
constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();

// Makes a single RunRepair call, with progress and notices sent to the output, then reports the
// result as one data line or one JSON object. The exit status depends on the two file sizes, not
// on how many bytes differed: a repair that changed bytes still gives kExitSame when the sizes
// agree.
int RunRepairCommand(const RepairOptions& options, const CommonOptions& common, Output& output) {
    // Atomic because the job's progress handler stores it while the stop report may read it on
    // Ctrl-C's thread.
    std::atomic<int64_t> arrived{0};
    engine::JobEvents events;
    events.Progress = [&](int64_t done, int64_t total) {
        arrived = done;
        output.Progress(done, total, ProgressUnit::Bytes);
    };
    events.Notice = [&](const std::string& line) { output.Message(line); };
    // The differing bytes are written once the whole range has arrived, not before.
    const engine::RepairResult result = [&] {
        const Output::StopReport report(output, [&](int64_t) {
            // The count decides what can be promised. With 400 of 1000 bytes arrived, nothing has
            // been written yet; at 1000 of 1000 writing may be under way, so the words claim only
            // that each byte is old or new.
            const std::string done = arrived < options.Length
                                         ? std::to_string(arrived) + " of " + std::to_string(options.Length) +
                                               " bytes had arrived and nothing was written"
                                         : "it was writing the differing bytes: each byte of the range is as "
                                           "it was or as the server "
                                           "has it";
            return "the repair was stopped: " + done + "; running it again finishes it";
        });
        // Settings is evaluated inside the guarded call, so a stop while it reads its files is
        // reported as zero bytes arrived.
        return engine::RunRepair(common.Settings(options.Url, output), options.File, options.Start,
                                 options.Length, events);
    }();
    output.Finish();
    if (common.Json) {
        const JsonObject fields = JsonObject()
                                      .String("url", options.Url.Text())
                                      .String("file", options.File)
                                      .Number("first", result.First)
                                      .Number("last", result.Last)
                                      .Number("differing", result.Differing)
                                      .Number("bytes_fetched", result.BytesFetched)
                                      .Number("server_size", result.ServerSize)
                                      .Number("local_size", result.LocalSize);
        output.Data(JsonObject().Object("repair", fields).Text());
    } else {
        const std::string range = std::to_string(result.First) + "-" + std::to_string(result.Last) + ": ";
        output.Data(range + (result.Differing == 0
                                 ? "no byte differed"
                                 : std::to_string(result.Differing) +
                                       (result.Differing == 1 ? " byte differed" : " bytes differed")));
        // Sent as a message, so scripts reading the standard output get only the range line; the
        // JSON form carries the same figure in bytes_fetched.
        output.Message("fetched: " + BytesText(result.BytesFetched));
    }
    // The range is the server's now, but a file of another size still differs from its copy.
    return result.SizesDiffer() ? kExitDiffer : kExitSame;
}

}  // namespace

// Declares the arguments and both required options, then returns the function that runs the
// repair. As with publish, a shared pointer keeps the options alive for the callback and for that
// function.
Command AddRepairCommand(CLI::App& app, CommonOptions& common) {
    auto options = std::make_shared<RepairOptions>();
    CLI::App* repair =
        app.add_subcommand("repair", "Fetch one range and write over the local file the bytes that differ");
    AddUrlArgument(*repair, options->Url);
    AddFileArgument(*repair, options->File);
    AddCountOption(*repair, "--start", options->Start, 0, kLargest, "the range's first byte")->required();
    // The minimum of 1 rules out an empty range, so a first and a last byte exist.
    AddCountOption(*repair, "--length", options->Length, 1, kLargest, "the range's length in bytes")
        ->required();
    AddCommonOptions(*repair, common);
    repair->callback([options] {
        // Compared by subtraction because Start + Length could itself overflow; Start is never
        // negative, so the difference is always representable. With Start one below kLargest, a
        // length of 1 is accepted and 2 is refused. Neither option can check this alone, so it
        // waits until both are parsed.
        if (options->Length > kLargest - options->Start)
            throw UsageError("--length: the range would end past the largest offset");
    });
    return {
        repair, "tessaly-cli repair URL FILE --start N --length N",
        [options](const CommonOptions& c, Output& output) { return RunRepairCommand(*options, c, output); }};
}

}  // namespace cli
