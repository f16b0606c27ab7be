// The zsync control file as a source of truth: found beside the file (URL.zsync) or given
// (--zsync). It says the file's size and its blocks' checksums, so the local file's blocks are
// checked where they stand, with no download to find the damage, and those not there are looked
// for at every offset of the rest of the local file and of the seeds: a new version's blocks are
// found wherever they moved. Its recipe keeps, moves, copies from a seed or fetches each block;
// its whole-file digest proves the result, and with it the size is the control file's to say.
// With --full it only proves.
#include <algorithm>
#include <memory>
#include <thread>

#include "engine/fetch/published_file.h"
#include "engine/mend/block_index.h"
#include "engine/mend/block_search.h"
#include "engine/mend/found_blocks.h"
#include "engine/mend/source_of_truth.h"
#include "engine/mend/zsync_control.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// The searches run on at most this many threads.
constexpr int kMostScanThreads = 16;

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
    bool SizeIsAuthority() const override { return true; }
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
        const int threads =
            static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostScanThreads));
        const int64_t localSize = work.LocalSize();
        const BlockIndex index(control_);
        FoundBlocks found(index);
        work.Stage(MendStage::CheckingBlocks);
        FindBlocksInPlace(index, found, work.Local(), localSize, threads, work.Progress());
        // The blocks not where they belong may be elsewhere in the local file, or in a seed.
        std::vector<ByteRange> elsewhere;
        for (const RecipePiece& piece : found.NotInPlace(localSize))
            elsewhere.push_back(ByteRange{piece.Offset, piece.Offset + piece.Length - 1});
        if (!elsewhere.empty()) {
            work.Stage(MendStage::CheckingBlocks);
            FindBlocksAnywhere(index, found, work.Local(), 0, localSize, elsewhere, threads, work.Progress());
        }
        for (int seed = 0; seed < work.SeedCount(); ++seed) {
            const LocalFile& file = work.Seed(seed);
            const int64_t size = file.Size();
            if (size == 0) continue;
            work.Stage(MendStage::CheckingBlocks);
            FindBlocksAnywhere(index, found, file, seed + 1, size, {ByteRange{0, size - 1}}, threads,
                               work.Progress());
        }
        // The block the local file ends in, when it is not there whole and not found elsewhere, is
        // compared with the server's bytes (a dry run, which does not fetch them, cannot tell whether
        // they differ, and says them with the missing tail).
        const int64_t partial = localSize < control_.Length()
                                    ? localSize / control_.BlockSize() * control_.BlockSize()
                                    : control_.Length();
        Recipe recipe;
        for (const RecipePiece& piece : found.Recipe()) {
            const ByteRange target{piece.Offset, piece.Offset + piece.Length - 1};
            switch (piece.What) {
                case RecipePiece::From::Kept: break;
                case RecipePiece::From::Local:
                    recipe.Steps.push_back(
                        RecipeStep{target, RecipeStep::From::LocalFile, piece.SourceOffset});
                    break;
                case RecipePiece::From::Seed:
                    recipe.Steps.push_back(
                        RecipeStep{target, RecipeStep::From::Seed, piece.SourceOffset, piece.Source - 1});
                    break;
                case RecipePiece::From::Fetch:
                    if (target.First < partial)
                        recipe.Steps.push_back(
                            RecipeStep{{target.First, std::min(target.Last, partial - 1)}});
                    if (target.Last >= partial) {
                        RecipeStep step{{std::max(target.First, partial), target.Last}};
                        step.KnownDamaged = step.Target.First >= localSize;
                        if (step.KnownDamaged || !work.DryRun()) recipe.Steps.push_back(step);
                    }
                    break;
            }
        }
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
    // Its size is bounded by the size of the file it describes, which its header says early on;
    // past what the local file's size allows, that word is believed only as far as the server's
    // copy really is that large (a control file that declares an endless file does not make one
    // fit in memory).
    const int64_t localSize = context.LocalSize;
    std::optional<std::vector<uint8_t>> bytes;
    try {
        bytes = context.FetchPublished(where, [&context, localSize](std::span<const uint8_t> start) {
            const int64_t declared = ZsyncControl::DeclaredLength(start).value_or(0);
            if (declared <= localSize) return LargestControlFile(localSize);
            return LargestControlFile(std::max(localSize, std::min(declared, context.ServerSize())));
        });
    } catch (const EPublishedTooLong& tooLong) {
        // Only a control file the user named is worth failing for.
        if (given) throw Exception(what + " cannot be used: " + tooLong.Message());
        context.Notice(what + " cannot be used, so it is not: " + tooLong.Message());
        return nullptr;
    }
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
