// The zsync control file as a source of truth: found beside the file (URL.zsync) or given
// (--zsync). It says the file's size and its blocks' checksums, so the local file's blocks are
// checked where they stand, with no download to find the damage; its whole-file digest proves the
// result. With --full it only proves.
#include <algorithm>
#include <memory>
#include <thread>

#include "engine/fetch/published_file.h"
#include "engine/mend/block_scan.h"
#include "engine/mend/source_of_truth.h"
#include "engine/mend/zsync_control.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// The block checks run on at most this many threads.
constexpr int kMostScanThreads = 8;

// A control file holds a few bytes per block and blocks are rarely under a kilobyte: one larger
// than this for a file of size bytes is not read into memory.
int64_t LargestControlFile(int64_t size) { return (int64_t{1} << 20) + size / 8; }

class ControlFileSource : public SourceOfTruth {
public:
    ControlFileSource(ZsyncControl control, Url where, bool given, bool finds, std::vector<Url> places)
        : control_(std::move(control)),
          where_(std::move(where)),
          given_(given),
          finds_(finds),
          places_(std::move(places)) {}

    const char* Name() const override { return "zsync"; }
    std::string What() const override { return "the zsync control file " + where_.Text(); }
    bool Given() const override { return given_; }
    int64_t DeclaredSize() const override { return control_.Length(); }
    // The control file's proof of the whole file, named as the verdict says it: "SHA-256 of the
    // zsync control file".
    std::vector<TargetDigest> Digests() const override {
        const ZsyncFileHash& proof = control_.Proof();
        return {
            TargetDigest{std::string(digest::AlgorithmName(proof.Algorithm)) + " of the zsync control file",
                         proof.Algorithm, proof.Value}};
    }
    // Its URL lines, relative ones read against the control file's own address.
    std::vector<Url> Places() const override { return places_; }
    bool FindsDamage() const override { return finds_; }
    bool FindsEveryDifference() const override { return true; }

    Recipe Find(MendWork& work) override {
        work.Stage(MendStage::CheckingBlocks);
        const int threads =
            static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostScanThreads));
        const int64_t length = control_.Length();
        const int64_t localSize = work.LocalSize();
        const int64_t commonSize = std::min(localSize, length);
        std::vector<ByteRange> ranges =
            ScanBlocks(control_, work.Local(), commonSize, threads, work.Progress());
        // The block the local file ends in is not there whole: its bytes are compared with the
        // server's (a dry run, which does not fetch them, cannot tell whether they differ).
        const int64_t partial = commonSize / control_.BlockSize() * control_.BlockSize();
        if (localSize < length && partial < localSize && !work.DryRun()) {
            if (!ranges.empty() && ranges.back().Last + 1 == partial)
                ranges.back().Last = localSize - 1;
            else
                ranges.push_back(ByteRange{partial, localSize - 1});
        }
        Recipe recipe;
        for (const ByteRange& range : ranges) recipe.Steps.push_back(RecipeStep{range});
        return recipe;
    }

private:
    ZsyncControl control_;
    Url where_;
    bool given_;
    bool finds_;
    std::vector<Url> places_;
};

// The control file's URL lines as addresses, each read against the control file's own: those that
// name no http or https address are said (with --verbose) and left out.
std::vector<Url> PlacesOf(const ZsyncControl& control, const Url& where, const SourceContext& context) {
    std::vector<Url> places;
    for (const std::string& url : control.Urls()) {
        try {
            places.push_back(ResolveLocation(where, url));
        } catch (const Exception& error) {
            if (context.Detail)
                context.Detail("the zsync control file " + where.Text() + ": its URL " + url +
                               " was ignored: " + error.Message());
        }
    }
    return places;
}

}  // namespace

// Declared here for the list of sources (source_list.cpp).
std::unique_ptr<SourceOfTruth> OpenControlFile(const SourceContext& context) {
    const MendOptions& options = context.Options;
    const bool given = options.ZsyncUrl.has_value();
    // With --full, a control file is looked at only when given, for its proof.
    if (!given && (options.Full || context.FinderOpened)) return nullptr;
    const Url where = given ? *options.ZsyncUrl : SuffixedUrl(context.Address, ".zsync");
    const std::string what = "the zsync control file " + where.Text();
    // Its size is bounded by the size of the file it describes, which its header says early on
    // (and which the server's copy must have), or else by the local file's.
    const int64_t localSize = context.LocalSize;
    const auto bytes = context.FetchPublished(where, [localSize](std::span<const uint8_t> start) {
        return LargestControlFile(std::max(localSize, ZsyncControl::DeclaredLength(start).value_or(0)));
    });
    if (!bytes) {
        if (given) throw Exception("the server has no zsync control file at " + where.Text());
        return nullptr;
    }
    try {
        ZsyncControl control = ZsyncControl::Parse(*bytes);
        context.Notice("using " + what + ": " + IntToStr(control.BlockCount()) + " blocks of " +
                       IntToStr(control.BlockSize()) + " bytes");
        if (context.Detail)
            for (const std::string& line : control.Ignored()) context.Detail(what + ": " + line);
        std::vector<Url> places = PlacesOf(control, where, context);
        return std::make_unique<ControlFileSource>(std::move(control), where, given, !options.Full,
                                                   std::move(places));
    } catch (const EZsyncControlError& error) {
        if (given) throw Exception(what + " cannot be used: " + error.Message());
        context.Notice(what + " cannot be used, so it is not: " + error.Message());
        return nullptr;
    }
}

}  // namespace engine
