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
#include "engine/mend/published_date.h"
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

// The blocks fetched to confirm that a control file describes the server's copy: a few, spread
// over the file, of no more bytes than this together (one at least).
constexpr int kConfirmBlocks = 4;
constexpr int64_t kConfirmBytes = 16 << 10;

// A fetched piece's blocks checked with the control file's checksums as its bytes come. A block the
// piece holds only the start of (the block the local file ends in) is not checked.
class BlockChecks : public FetchedBytesCheck {
public:
    BlockChecks(const ZsyncControl& control, int64_t first)
        : control_(control),
          strong_(control.StrongAlgorithm()),
          check_(control, strong_),
          block_(first / control.BlockSize()),
          at_(first) {
        if (block_ < control_.BlockCount()) check_.Start(block_);
    }

    void Feed(const uint8_t* data, size_t count) override {
        while (count > 0 && block_ < control_.BlockCount()) {
            const int64_t end = control_.BlockOffset(block_) + control_.BlockLength(block_);
            const size_t n = static_cast<size_t>(std::min<int64_t>(end - at_, static_cast<int64_t>(count)));
            check_.Update(std::span<const uint8_t>(data, n));
            at_ += static_cast<int64_t>(n);
            data += n;
            count -= n;
            if (at_ < end) continue;
            if (!check_.Matches() && !problem_)
                problem_ = "the server's block " + IntToStr(block_) + " (bytes " +
                           IntToStr(control_.BlockOffset(block_)) + "-" + IntToStr(end - 1) +
                           ") is not the one it describes: it describes another copy of the file";
            if (++block_ < control_.BlockCount()) check_.Start(block_);
        }
    }

    std::optional<std::string> Problem() override { return problem_; }

private:
    const ZsyncControl& control_;
    digest::Hasher strong_;
    ZsyncBlockCheck check_;
    int64_t block_;
    int64_t at_;
    std::optional<std::string> problem_;
};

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

    int64_t CheckUnit() const override { return control_.BlockSize(); }
    std::unique_ptr<FetchedBytesCheck> CheckOf(const ByteRange& piece) const override {
        if (piece.First % control_.BlockSize() != 0) return nullptr;
        return std::make_unique<BlockChecks>(control_, piece.First);
    }
    // A control file made from the copy the server has carries its modification time; otherwise a
    // few of its blocks are fetched and checked, so that one of an earlier copy of the same size is
    // not taken as proof of the local file (which may well match it).
    std::vector<ByteRange> ConfirmRanges(MendWork& work) const override {
        const auto made = PublishedDateSeconds(control_.MTime());
        if (made && made == PublishedDateSeconds(work.ServerLastModified())) return {};
        const int64_t count = control_.BlockCount();
        std::vector<ByteRange> ranges;
        int64_t bytes = 0;
        for (int k = 0; k < kConfirmBlocks && count > 0; ++k) {
            const int64_t block = (count - 1) * k / (kConfirmBlocks - 1);
            const ByteRange range{control_.BlockOffset(block),
                                  control_.BlockOffset(block) + control_.BlockLength(block) - 1};
            if (!ranges.empty() &&
                (ranges.back().Last >= range.First || bytes + range.Length() > kConfirmBytes))
                continue;
            ranges.push_back(range);
            bytes += range.Length();
        }
        return ranges;
    }

    Recipe Find(MendWork& work) override {
        const int threads =
            static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostScanThreads));
        const int64_t localSize = work.LocalSize();
        const BlockIndex index(control_);
        FoundBlocks found(index);
        work.Stage(MendStage::CheckingBlocks);
        // The blocks in place from the first one on are final: the proof may hash them meanwhile.
        int64_t settled = 0;
        FindBlocksInPlace(
            index, found, work.Local(), localSize, threads, work.Progress(), [&](int64_t checked) {
                const int64_t before = settled;
                while (settled < checked && found.IsInPlace(settled)) ++settled;
                if (settled > before)
                    work.Settled(control_.BlockOffset(settled - 1) + control_.BlockLength(settled - 1));
            });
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
