// The metalink as a source of truth: given (--metalink URL or FILE), linked from the file's own
// answer (Link: rel=describedby with the metalink type), or found beside the file (URL.meta4). Its
// entry for the file says the size, the hashes of fixed-size pieces and the mirrors: the local
// file's pieces are hashed where they stand (on every core), only the damaged ones are fetched, from
// every mirror at once, each checked against its hash before any of its bytes is written. The
// whole-file SHA-256 (or SHA-512) proves the result; without one, every piece is hashed again
// after the mend. An MD5 never proves anything. Without pieces it proves with its digest what the
// sampling repairs, as a published SHA-256 does. With a control file found before it, it only
// proves (its digest, else every piece hashed after the mend) and gives its mirrors: the control
// file finds the damage, moved blocks too.
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "engine/fetch/published_file.h"
#include "engine/http/link_header.h"
#include "engine/mend/metalink.h"
#include "engine/mend/piece_scan.h"
#include "engine/mend/sampling_source.h"
#include "engine/mend/source_of_truth.h"
#include "rtl/ascii_text.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

constexpr int kMostScanThreads = 16;
constexpr const char* kMetalinkType = "application/metalink4+xml";

// A metalink holds about a hundred bytes per piece and pieces are rarely under 128 KiB: one larger
// than this for a file of size bytes is not read into memory.
int64_t LargestMetalink(int64_t size) { return (int64_t{8} << 20) + size / 2048; }

// The pieces' hashes the mend checks with: SHA-256, else SHA-1; others are passed over.
const MetalinkPieces* UsablePieces(const MetalinkFile& file) {
    if (const MetalinkPieces* pieces = file.PiecesOf(digest::Algorithm::Sha256)) return pieces;
    return file.PiecesOf(digest::Algorithm::Sha1);
}

// Whether fetched bytes are the target's, piece by piece by their hashes: the range checked starts
// at a piece's start and holds whole pieces (the last may end at the file's end).
class PieceHashCheck : public FetchedBytesCheck {
public:
    PieceHashCheck(const MetalinkPieces& pieces, const ByteRange& range)
        : pieces_(pieces),
          hasher_(pieces.Algorithm),
          range_(range),
          piece_(range.First / pieces.Length),
          at_(range.First) {}

    void Feed(const uint8_t* data, size_t count) override {
        while (count > 0) {
            const int64_t pieceEnd = std::min((piece_ + 1) * pieces_.Length, range_.Last + 1);
            const size_t take =
                static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), pieceEnd - at_));
            hasher_.Update({data, take});
            data += take;
            count -= take;
            at_ += static_cast<int64_t>(take);
            if (at_ == pieceEnd) Close(pieceEnd);
        }
    }
    std::optional<std::string> Problem() override {
        if (at_ != range_.Last + 1 && !problem_) problem_ = "its answer came short";
        return problem_;
    }

private:
    void Close(int64_t pieceEnd) {
        const bool same = hasher_.Final() == pieces_.Hashes[static_cast<size_t>(piece_)];
        if (!same && !problem_)
            problem_ = "its bytes " + IntToStr(piece_ * pieces_.Length) + "-" + IntToStr(pieceEnd - 1) +
                       " do not match the metalink's " + digest::AlgorithmName(pieces_.Algorithm) +
                       " of them";
        ++piece_;
    }

    const MetalinkPieces& pieces_;
    digest::Hasher hasher_;
    ByteRange range_;
    int64_t piece_;  // the piece being fed
    int64_t at_;     // the next byte's offset
    std::optional<std::string> problem_;
};

class MetalinkSource : public SourceOfTruth {
public:
    MetalinkSource(MetalinkFile file, std::string where, bool given, bool finder, const CheckPlan& plan)
        : file_(std::move(file)),
          where_(std::move(where)),
          given_(given),
          pieces_(UsablePieces(file_)),
          proof_(ProofOf(file_)),
          sampling_(plan, false) {
        // Without pieces, its digest proves what the sampling repairs; with neither, it only gives
        // its mirrors.
        finds_ = finder && (pieces_ != nullptr || proof_.has_value());
    }

    const char* Name() const override { return "metalink"; }
    std::string What() const override { return "the metalink " + where_; }
    bool Given() const override { return given_; }
    int64_t DeclaredSize() const override { return file_.Size; }
    // Piece by piece, it describes the whole file.
    bool SizeIsAuthority() const override { return finds_ && pieces_ != nullptr; }
    std::vector<TargetDigest> Digests() const override {
        if (!proof_) return {};
        return {*proof_};
    }
    std::vector<Url> Places() const override {
        std::vector<Url> places;
        for (const MetalinkUrl& url : file_.Urls) places.push_back(url.Where);
        return places;
    }
    bool FindsDamage() const override { return finds_; }
    bool FindsEveryDifference() const override { return pieces_ != nullptr; }

    Recipe Find(MendWork& work) override {
        if (!pieces_) {
            if (work.LocalSize() == work.ServerSize() && work.DigestsMatch()) return {};
            return sampling_.Find(work);
        }
        const int threads =
            static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostScanThreads));
        const int64_t size = work.ServerSize();
        work.Stage(MendStage::CheckingBlocks);
        // The pieces that match from the first one on are final: the proof may hash them meanwhile;
        // those that differ may be fetched meanwhile.
        const std::vector<ByteRange> damaged = ScanPieces(
            *pieces_, size, work.Local(), std::min(work.LocalSize(), size), threads, work.Progress(),
            [&work](int64_t end) { work.Settled(end); },
            [&work](const ByteRange& piece) { work.Damaged(piece); });
        // Every piece was hashed and matched: nothing is written, and that is the proof when no
        // whole-file digest is.
        if (damaged.empty() && work.LocalSize() >= size) piecesMatch_ = true;
        Recipe recipe;
        for (const ByteRange& range : damaged) recipe.Steps.push_back(RecipeStep{range});
        return recipe;
    }

    void AfterRepair(MendWork& work) override {
        if (!pieces_) {
            sampling_.AfterRepair(work);
            return;
        }
        if (proof_ || piecesMatch_.value_or(false)) return;
        // No whole-file digest: every piece of the final file is hashed again.
        const int threads =
            static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostScanThreads));
        work.Stage(MendStage::Hashing);
        const int64_t size = work.ServerSize();
        piecesMatch_ = work.LocalSize() == size &&
                       ScanPieces(*pieces_, size, work.Local(), size, threads, work.Progress()).empty();
    }

    int64_t CheckUnit() const override { return finds_ && pieces_ ? pieces_->Length : 0; }
    std::unique_ptr<FetchedBytesCheck> CheckOf(const ByteRange& piece) const override {
        if (!finds_ || !pieces_) return nullptr;
        return std::make_unique<PieceHashCheck>(*pieces_, piece);
    }

    void Prove(MendProof& proof) const override {
        if (!pieces_) {
            sampling_.Prove(proof);
            return;
        }
        if (proof_ || !piecesMatch_.has_value()) return;
        const std::string name =
            std::string(digest::AlgorithmName(pieces_->Algorithm)) + " pieces of the metalink";
        (*piecesMatch_ ? proof.DigestsMatching : proof.DigestsDiffering).push_back(name);
    }

private:
    // The whole-file digest that proves the result: SHA-256, else SHA-512; never MD5 or SHA-1.
    static std::optional<TargetDigest> ProofOf(const MetalinkFile& file) {
        for (const digest::Algorithm algorithm : {digest::Algorithm::Sha256, digest::Algorithm::Sha512})
            if (const digest::Digest* value = file.Hash(algorithm))
                return TargetDigest{std::string(digest::AlgorithmName(algorithm)) + " of the metalink",
                                    algorithm, *value};
        return std::nullopt;
    }

    MetalinkFile file_;
    std::string where_;
    bool given_;
    const MetalinkPieces* pieces_;  // in file_; nothing when it has none the mend can use
    std::optional<TargetDigest> proof_;
    SamplingSource sampling_;
    bool finds_ = false;
    std::optional<bool> piecesMatch_;
};

// A metalink to read: where it is, for messages, and whether the user named it.
struct Candidate {
    std::string What;
    bool Given = false;
    std::optional<Url> Where;  // none: the local file Path
    std::string Path;
};

// The metalink the file's answer links to, if any.
std::optional<Url> LinkedMetalink(const SourceContext& context) {
    if (!context.Head) return std::nullopt;
    for (const LinkValue& link : ParseLinkHeader(context.Head().Link)) {
        const std::string* type = link.Parameter("type");
        if (!link.Is("describedby") || !type || !ascii_text::EqualNoCase(*type, kMetalinkType)) continue;
        try {
            return ResolveLocation(context.Address, link.Target);
        } catch (const Exception& error) {
            context.Notice("the metalink the server links to, " + link.Target +
                           ", cannot be used: " + error.Message());
        }
    }
    return std::nullopt;
}

// The bytes of a metalink in a local file; a file longer than limit fails.
std::vector<uint8_t> ReadLocalMetalink(const std::string& path, int64_t limit) {
    const LocalFile file(path, LocalFile::Access::Read);
    const int64_t size = file.Size();
    if (size > limit)
        throw Exception("it holds " + IntToStr(size) + " bytes, more than the " + IntToStr(limit) +
                        " a metalink may");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    size_t at = 0;
    while (at < bytes.size()) {
        const size_t got = file.ReadAt(static_cast<int64_t>(at), bytes.data() + at, bytes.size() - at);
        if (got == 0) break;
        at += got;
    }
    bytes.resize(at);
    return bytes;
}

// Opens an entry of a metalink already read, or says why not (as Open does).
std::unique_ptr<SourceOfTruth> OpenEntry(const SourceContext& context, const Candidate& candidate,
                                         const MetalinkFile& entry, bool finder);

// Opens the candidate, or says why not (one the user named fails instead). finder: no source opened
// before finds the damage.
std::unique_ptr<SourceOfTruth> Open(const SourceContext& context, const Candidate& candidate, bool finder) {
    const auto unusable = [&](const std::string& why) -> std::unique_ptr<SourceOfTruth> {
        if (candidate.Given) throw Exception(candidate.What + " cannot be used: " + why);
        context.Notice(candidate.What + " cannot be used, so it is not: " + why);
        return nullptr;
    };
    const int64_t localSize = context.LocalSize;
    std::vector<uint8_t> bytes;
    try {
        if (candidate.Where) {
            std::optional<std::vector<uint8_t>> fetched = context.FetchPublished(
                *candidate.Where, [&context, localSize](std::span<const uint8_t> start) {
                    // Past what the local file's size allows, the server's copy's size is asked.
                    if (start.empty()) return LargestMetalink(localSize);
                    return LargestMetalink(std::max(localSize, context.ServerSize()));
                });
            if (!fetched) {
                if (candidate.Given)
                    throw Exception("the server has no metalink at " + candidate.Where->Text());
                return nullptr;
            }
            bytes = std::move(*fetched);
        } else {
            bytes =
                ReadLocalMetalink(candidate.Path, LargestMetalink(std::max(localSize, context.ServerSize())));
        }
    } catch (const EPublishedTooLong& tooLong) {
        return unusable(tooLong.Message());
    } catch (const ELocalFileError& error) {
        return unusable(error.Message());
    }
    Metalink metalink;
    try {
        metalink = ParseMetalink(bytes);
    } catch (const EMetalinkError& error) {
        return unusable(error.Message());
    }
    const std::string name = FileNameOf(context.Address);
    const MetalinkFile* file = FindMetalinkFile(metalink, name);
    if (!file) return unusable("it names no file called " + name);
    return OpenEntry(context, candidate, *file, finder);
}

std::unique_ptr<SourceOfTruth> OpenEntry(const SourceContext& context, const Candidate& candidate,
                                         const MetalinkFile& entry, bool finder) {
    const auto unusable = [&](const std::string& why) -> std::unique_ptr<SourceOfTruth> {
        if (candidate.Given) throw Exception(candidate.What + " cannot be used: " + why);
        context.Notice(candidate.What + " cannot be used, so it is not: " + why);
        return nullptr;
    };
    const MetalinkFile* file = &entry;
    const MetalinkPieces* pieces = UsablePieces(*file);
    // Without a size, the pieces must cover the server's copy.
    if (file->Size < 0 && pieces &&
        PieceCount(context.ServerSize(), pieces->Length) != static_cast<int64_t>(pieces->Hashes.size()))
        return unusable("its " + IntToStr(static_cast<int64_t>(pieces->Hashes.size())) + " pieces of " +
                        IntToStr(pieces->Length) + " bytes do not cover the server's copy of " +
                        IntToStr(context.ServerSize()) + " bytes");
    const std::string mirrors =
        IntToStr(static_cast<int64_t>(file->Urls.size())) + (file->Urls.size() == 1 ? " mirror" : " mirrors");
    std::string said = "using " + candidate.What;
    if (finder) {
        said += ": ";
        if (pieces)
            said += IntToStr(static_cast<int64_t>(pieces->Hashes.size())) + " " +
                    digest::AlgorithmName(pieces->Algorithm) + " pieces of " + IntToStr(pieces->Length) +
                    " bytes, ";
        said += mirrors;
    } else {
        // Another source finds the damage: this one proves the result and gives its mirrors.
        std::optional<digest::Algorithm> whole;
        for (const digest::Algorithm algorithm : {digest::Algorithm::Sha256, digest::Algorithm::Sha512})
            if (!whole && file->Hash(algorithm)) whole = algorithm;
        std::string proves;
        if (whole)
            proves = std::string("its ") + digest::AlgorithmName(*whole);
        else if (pieces)
            proves = std::string("its ") + digest::AlgorithmName(pieces->Algorithm) + " pieces";
        if (!proves.empty()) said += " to prove the result (" + proves + ")";
        if (!file->Urls.empty()) said += (proves.empty() ? " for its " : " and for its ") + mirrors;
        if (proves.empty() && file->Urls.empty())
            said += ": it has nothing to prove the result with and no mirrors";
    }
    context.Notice(said);
    if (context.Detail) {
        for (const std::string& type : file->TypesPassedOver)
            context.Detail(candidate.What + ": its " + type + " hashes are not used");
        if (file->UrlsPassedOver > 0)
            context.Detail(candidate.What + ": " + IntToStr(file->UrlsPassedOver) +
                           " of its addresses are not http or https ones, and are not used");
        if (!pieces && !file->Pieces.empty())
            context.Detail(candidate.What +
                           ": its pieces are hashed with neither SHA-256 nor SHA-1, so not used");
    }
    return std::make_unique<MetalinkSource>(*file, candidate.What, candidate.Given, finder,
                                            context.Options.Plan);
}

}  // namespace

// Declared here for the list of sources (source_list.cpp).
std::unique_ptr<SourceOfTruth> OpenMetalink(const SourceContext& context) {
    const MendOptions& options = context.Options;
    // With --full, only a metalink given is looked at: for its proof and its mirrors.
    const bool finder = !context.FinderOpened && !options.Full;
    if (options.Metalink) {
        const GivenMetalink& given = *options.Metalink;
        Candidate candidate{"", true, given.Where, given.Path};
        candidate.What = "the metalink " + (given.Where ? given.Where->Text() : given.Path);
        if (given.Entry) return OpenEntry(context, candidate, *given.Entry, finder);
        return Open(context, candidate, finder);
    }
    if (options.Full) return nullptr;
    if (const std::optional<Url> linked = LinkedMetalink(context)) {
        if (auto source =
                Open(context, Candidate{"the metalink " + linked->Text(), false, linked, ""}, finder))
            return source;
    }
    // Looked for beside a control file too (asked ahead, at the same time as the control file):
    // there it proves the result and gives mirrors.
    const Url beside = SuffixedUrl(context.Address, ".meta4");
    return Open(context, Candidate{"the metalink " + beside.Text(), false, beside, ""}, finder);
}

// Declared here for the files asked ahead (source_list.cpp): URL.meta4, unless one is given or the
// mend compares every byte.
std::optional<AskedAhead> MetalinkAskedAhead(const MendOptions& options, const Url& address,
                                             int64_t localSize) {
    if (options.Metalink || options.Full) return std::nullopt;
    return AskedAhead{SuffixedUrl(address, ".meta4"), LargestMetalink(localSize)};
}

}  // namespace engine
