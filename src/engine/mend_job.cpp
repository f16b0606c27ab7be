// The mend: its sources opened best first, the server's size learned or confirmed, the recipe of
// the source that finds the damage carried out, the sizes made equal, the final file hashed for
// every source's digests, and the verdict.
#include "engine/mend_job.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "digest/digest.h"
#include "engine/fetch/job_connections.h"
#include "engine/fetch/mirror_fetch.h"
#include "engine/fetch/piece_patch.h"
#include "engine/fetch/probe_fetch.h"
#include "engine/fetch/published_ahead.h"
#include "engine/fetch/published_file.h"
#include "engine/fetch/range_append.h"
#include "engine/fetch/range_patch.h"
#include "engine/http/link_header.h"
#include "engine/local/file_digest.h"
#include "engine/local/local_file.h"
#include "engine/local/proof_hasher.h"
#include "engine/local/update_marker.h"
#include "engine/mend/recipe_copies.h"
#include "rtl/os_folder.h"
#include "rtl/scope_exit.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// The algorithms of the digests, each once however many sources vouch for a digest of it.
std::vector<digest::Algorithm> AlgorithmsOf(const std::vector<TargetDigest>& digests) {
    std::vector<digest::Algorithm> algorithms;
    for (const TargetDigest& known : digests)
        if (std::find(algorithms.begin(), algorithms.end(), known.Algorithm) == algorithms.end())
            algorithms.push_back(known.Algorithm);
    return algorithms;
}

// A tail is appended piece by piece through the checks of units this large or larger (a metalink's
// pieces); smaller ones (a control file's blocks) are appended in large pieces and proved by the
// digest, unless mirrors share the work.
constexpr int64_t kSmallestCheckedTailUnit = 64 << 10;

// The mend's requests ask for the file's digests (Want-Digest), which a server may send in any
// answer of its copy.
JobSettings AskingForDigests(const JobSettings& settings) {
    JobSettings asking = settings;
    asking.AskDigests = true;
    return asking;
}

// The mirrors a Link header names (rel=duplicate), by their pri (1 first, 999999 when absent), the
// header's order among equals; those that are no address are left out.
std::vector<Url> LinkedMirrors(const Url& address, const std::string& header) {
    std::vector<std::pair<int, Url>> mirrors;
    for (const LinkValue& link : ParseLinkHeader(header)) {
        if (!link.Is("duplicate")) continue;
        int priority = 999999;
        const std::string* pri = link.Parameter("pri");
        if (pri && !pri->empty() && pri->size() <= 6 &&
            std::all_of(pri->begin(), pri->end(), [](char c) { return c >= '0' && c <= '9'; }))
            priority = std::max(1, std::stoi(*pri));
        try {
            mirrors.emplace_back(priority, ResolveLocation(address, link.Target));
        } catch (const Exception&) {
        }
    }
    std::stable_sort(mirrors.begin(), mirrors.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Url> urls;
    for (auto& [priority, url] : mirrors) urls.push_back(std::move(url));
    return urls;
}

std::string LengthDiffers(int64_t described, int64_t size) {
    return "it describes a file of " + IntToStr(described) + " bytes, and the server's copy holds " +
           IntToStr(size);
}

class Mend final : public MendWork {
public:
    Mend(const JobSettings& settings, const std::string& path, const MendOptions& options,
         const MendEvents& events)
        : options_(options),
          events_(events),
          local_(path, options.DryRun ? LocalFile::Access::Read : LocalFile::Access::ReadWrite,
                 options.DryRun ? LocalFile::Sharing::Shared : LocalFile::Sharing::Exclusive),
          marker_(path),
          settings_(AskingForDigests(settings)),
          job_(settings_, events.Job),
          address_(settings.Address) {
        for (const std::string& seed : options.Seeds) {
            // Its blocks are the local file's, which change as the file is rebuilt: read as a seed,
            // they would be read after they moved.
            if (local_.IsAt(seed)) {
                Notice("the seed " + seed +
                       " is the local file itself, so its blocks are used as the local file's");
                continue;
            }
            seeds_.push_back(std::make_unique<LocalFile>(seed, LocalFile::Access::Read));
        }
    }

    MendResult Run();
    // Building a new file (the local file is new, or what a stopped run left of one). oldFile is the
    // seed that is the old local file (for --output), or -1: its bytes count as the local file's,
    // and a source that cannot use seeds starts from a copy of it.
    void BuildNewFile(int oldFile) {
        newFile_ = true;
        oldFile_ = startFromSeed_ = oldFile;
    }
    // Run, with the workers' last notices said also when it fails.
    MendResult RunSayingEverything() {
        try {
            return Run();
        } catch (const EServerChanged& changed) {
            job_.DeliverNotices();
            SayWhatWasHeld();
            throw EServerChanged(changed.What(), "mend");
        } catch (...) {
            job_.DeliverNotices();
            SayWhatWasHeld();
            throw;
        }
    }

    // What the sources may ask of the job.
    const LocalFile& Local() const override { return local_; }
    int64_t LocalSize() const override { return localSize_; }
    int64_t ServerSize() const override { return result_.ServerSize; }
    int SeedCount() const override { return static_cast<int>(seeds_.size()); }
    const LocalFile& Seed(int seed) const override { return *seeds_.at(static_cast<size_t>(seed)); }
    bool DryRun() const override { return options_.DryRun; }
    void Stage(MendStage stage) override {
        TimeTheStage();
        stage_ = stage;
        if (events_.Stage) events_.Stage(stage);
    }
    const std::function<void(int64_t, int64_t)>& Progress() const override { return events_.Job.Progress; }
    void Notice(const std::string& line) override {
        if (events_.Job.Notice) events_.Job.Notice(line);
    }
    void FetchProbes(int64_t count, const std::function<ProbeResult(int64_t index)>& probeAt,
                     const std::function<void(const ProbeResult&)>& onResult) override {
        engine::FetchProbes(job_, local_, count, probeAt, onResult, PerRequest(count));
    }
    bool DigestsMatch() override;
    void Settled(int64_t end) override {
        if (proof_) proof_->Allow(end);
    }
    void Damaged(const ByteRange& stretch) override {
        if (piecesAhead_)
            piecesAhead_->Ahead(UnitPieces({stretch}, finder_->CheckUnit(), result_.ServerSize));
    }
    std::string ServerLastModified() const override { return job_.Copy().Validators().Head().LastModified; }
    void NotOfTheServersCopy(const SourceOfTruth& source, const std::string& why) override;

private:
    // A source opened, and the opener it came from.
    struct Opened {
        size_t Opener = 0;
        std::unique_ptr<SourceOfTruth> Source;
    };
    // What became of an opener.
    enum class Asked {
        Not,
        BehindFinder,  // while a source before it found the damage: asked again if that one is passed over
        Done,
    };

    // Probes to a request: several while the server answers so, yet enough requests to keep every
    // connection busy.
    int64_t PerRequest(int64_t probes) const {
        const int64_t requests = 4 * static_cast<int64_t>(job_.Count());
        return std::clamp<int64_t>((probes + requests - 1) / requests, 1,
                                   static_cast<int64_t>(kMostRangesPerRequest));
    }
    void Say(MendStretch::Action action, int64_t first, int64_t last, int64_t differing);
    // The stretches held back (holding_), those before offset first or all of them, in offset order.
    void SayWhatWasHeld(int64_t before = INT64_MAX);
    // The sizes, when they differ, said once, before any stretch: once the server's is known for
    // sure.
    void SayTheSizes();

    // The first source opened that finds the damage, or nothing.
    SourceOfTruth* Finder() const;
    bool SizeDeclared() const;
    // Opens the sources not opened yet, in list order: each is asked while no source before it finds
    // the damage, and asked again once such a source was passed over. The server's size is learned
    // before a source is opened when no source opened so far declares it; whether a longer local
    // file may be cut is judged once every source was asked, since one opened late (a metalink's
    // pieces) may be the authority on the size.
    void OpenSources();
    // Learns the server's size, unless an answer told it already, with a request for its first
    // byte; then, once, when judge, the sizes are said when they differ, and a longer local file
    // that may not be cut is left alone (leftLonger_).
    void KnowTheSize(bool judge = true);
    // A source that cannot be used: one the user named stops the mend, one found is said and
    // passed over.
    void Unusable(const SourceOfTruth& source, const std::string& why);
    // The sources whose declared size is not the server's: passed over.
    void PassOverOtherSizes();

    // With the finder's declared size taken as the server's: false when the server's copy holds
    // another size (nothing was written, the finder was passed over).
    bool MendByDeclaredSize(SourceOfTruth& finder);
    // With nothing to fetch: one small request confirms that the server's copy holds as many bytes
    // as the finder declares. False (the finder passed over) when it does not.
    bool ConfirmTheSize(SourceOfTruth& finder);
    void MendBy(SourceOfTruth& finder);
    // The finder's checks of fetched bytes, for every fetch of the mend.
    FetchedChecks Checks() const;
    // What the finder wants confirmed of the server's copy before its digests are taken as proof
    // (ConfirmRanges), fetched and checked. Fails (EFetchedBytesRefused) when it is not so.
    void Confirm(const SourceOfTruth& finder);
    // Carries the recipe out: the damaged steps repaired (said, in a dry run), the others compared
    // and their differing bytes repaired, the sizes made equal.
    void CarryOut(const Recipe& recipe);
    // Carries out a recipe that rebuilds the file where it stands: grown to the server's size, its
    // blocks moved and the seeds' copied, the Server steps fetched, then cut to the server's size.
    void Rebuild(const Recipe& recipe);
    // The local file, new and empty, made a copy of the seed.
    void CopyWholeSeed(int seed);
    // The time the stage that ends now took, added to the result's for the scan and the moves.
    void TimeTheStage();
    // The digests the proof is made of, from the sources that give one.
    std::vector<TargetDigest> ProofDigests() const;
    // Before a finder's Find: the proof's hashing starts on its own thread, to take what the finder
    // says is final as it goes (Settled), and the rest once the recipe is carried out.
    void StartTheProof();
    // What of the server's copy the recipe takes from the local file and the seeds (MendResult).
    void CountReuse(const Recipe& recipe);
    // Whether a local file longer than the server's copy may be cut: --truncate, or a source whose
    // size is the authority.
    bool MayCut() const;
    // Whether the local file may be cut to size, the server's as the job learned it: a cut loses
    // bytes, so the size must come from an answer of ranges, from a copy whose validator holds it
    // still, or else be told again by a second answer. Fails (EServerChanged) when that answer
    // tells another size.
    bool MayBeCutTo(int64_t size);
    // The digests checked once the recipe is carried out; when one differs and not every byte was
    // compared, every byte is, and they are checked again.
    void Prove(const SourceOfTruth& finder);
    // What the sources that only prove showed by themselves (a metalink's pieces hashed again beside
    // a control file), after their last look at the final file, added to proof.
    void ProveBeside(const SourceOfTruth& finder, MendProof& proof);

    // Repairs the ranges (a dry run says them as found).
    void Repair(const std::vector<ByteRange>& ranges);
    // The source whose check fetched bytes pass before they are written (the finder, when it
    // checks them), or nothing.
    const SourceOfTruth* Checker() const;
    // The job's address, then --mirror, the sources' places and the file's Link: rel=duplicate
    // mirrors by their pri, each once.
    MirrorPlaces& Places();
    // The places said, once, when pieces are first fetched from them.
    void SayThePlaces();
    // Whether fetched bytes come from the places, checked by checker.
    bool FromPlaces(const SourceOfTruth* checker);
    // The check of a piece fetched from the places, by checker.
    static PieceCheck CheckOfPieces(const SourceOfTruth& checker);
    // Before the finder's Find, when its checked pieces come from mirrors: their connections open,
    // and what it says is damaged (Damaged) is fetched from them while it still finds the rest.
    void FetchAhead(const SourceOfTruth& finder);
    // Fetches the pieces (whole units of the checker's) from the places, each checked before it is
    // written: the bytes within the local file that differ said as repaired, those past its end as
    // appended.
    void FetchChecked(const std::vector<ByteRange>& pieces, const SourceOfTruth& checker);
    // Compares the ranges and repairs where they differ, from the same answers (a dry run says what
    // differs).
    void Compare(const std::vector<ByteRange>& ranges);
    // The missing tail appended, the bytes past the server's end cut (a dry run says them).
    void MakeSizesEqual();
    MendResult Finish();

    const MendOptions& options_;
    const MendEvents& events_;
    LocalFile local_;
    const UpdateMarker marker_;
    std::vector<std::unique_ptr<LocalFile>> seeds_;
    const JobSettings settings_;
    JobConnections job_;
    const Url address_;
    // The places fetched bytes come from once a source checks them (the job's address and the
    // mirrors), made when first needed: a mirror dropped stays dropped for the job.
    std::unique_ptr<MirrorPlaces> places_;
    // The mirrors' fetch started while the finder looks, until the repair takes it (or the finder's
    // work ends without it).
    std::unique_ptr<PlacesFetch> piecesAhead_;
    MendResult result_;
    int64_t localSize_ = 0;  // now
    std::vector<Opened> sources_;
    std::vector<Asked> asked_;
    bool sizesSaid_ = false;
    bool sizesJudged_ = false;
    bool sizeExact_ = true;  // the server's size came from an answer of ranges (RangeClient::ProbedSize)
    bool leftLonger_ = false;
    // The digests as DigestsMatch found them, while nothing has been written since.
    std::optional<bool> digestsMatch_;
    bool newFile_ = false;
    int oldFile_ = -1;
    MendStage stage_ = MendStage::Looking;
    std::chrono::steady_clock::time_point stageStarted_ = std::chrono::steady_clock::now();
    int startFromSeed_ = -1;
    // A finder that may miss damage, with a digest to prove the result, may be followed by the full
    // comparison: its stretches are held back until the digest is known, and said in offset order
    // with those the comparison finds.
    bool holding_ = false;
    const SourceOfTruth* finder_ = nullptr;  // the source whose recipe is carried out
    // The published files asked ahead, until the sources were first opened.
    std::unique_ptr<PublishedAhead> ahead_;
    // Sources whose digests prove nothing: what they published does not describe the server's copy.
    std::vector<const SourceOfTruth*> notProof_;
    std::unique_ptr<ProofHasher> proof_;
    // The first byte a step after the repair may still write (a comparison), or the largest offset.
    int64_t settleBefore_ = INT64_MAX;
    bool mirrorsSaid_ = false;
    bool placesSaid_ = false;
    std::vector<MendStretch> held_;
};

MendResult Mend::Run() {
    CheckPlan plan = options_.Plan;
    plan.From = 0;
    plan.To = -1;
    RequireValidPlan(plan);
    localSize_ = local_.Size();
    result_.LocalSize = localSize_;
    asked_.assign(SourceOpeners().size(), Asked::Not);
    if (marker_.Present() && !newFile_)
        Notice("finishing an update of " + local_.Path() + " that was stopped with its blocks half moved");
    Stage(MendStage::Looking);
    // What later sources look for whatever the first finds is asked for while the first's file is
    // fetched; every opener has taken its answer once the sources were first opened.
    std::vector<PublishedWanted> wanted;
    for (AskedAhead& file : FilesAskedAhead(options_, address_, localSize_))
        wanted.push_back(PublishedWanted{std::move(file.Where), file.Most});
    if (!wanted.empty()) ahead_ = std::make_unique<PublishedAhead>(job_, std::move(wanted));
    for (;;) {
        OpenSources();
        ahead_.reset();
        if (leftLonger_) return Finish();
        SourceOfTruth* finder = Finder();
        if (finder == nullptr) throw Exception("no source of truth for the mend could be opened");
        result_.Source = finder->Name();
        // Bytes from a mirror are taken only where what is published checks them.
        if (!options_.Mirrors.empty() && finder->CheckUnit() <= 0 && !mirrorsSaid_) {
            mirrorsSaid_ = true;
            Notice(
                "the mirrors given are not used: nothing published here checks the bytes they would send "
                "(a metalink's pieces, a zsync control file's blocks)");
        }
        if (startFromSeed_ >= 0 && !finder->SizeIsAuthority() && localSize_ == 0 && !options_.DryRun) {
            CopyWholeSeed(startFromSeed_);
            startFromSeed_ = -1;
        }
        try {
            // A source that declares the server's size spares the request only to learn it.
            if (result_.ServerSize < 0 && finder->DeclaredSize() >= 0) {
                if (MendByDeclaredSize(*finder)) return Finish();
                continue;
            }
            KnowTheSize();
            if (leftLonger_) return Finish();
            PassOverOtherSizes();
            if (Finder() != finder) continue;
            MendBy(*finder);
            return Finish();
        } catch (const EFetchedBytesRefused& refused) {
            // The server's bytes are not what the finder says they are: it describes another copy.
            // What was written before came from the server's copy; the next source goes on.
            job_.DeliverNotices();
            job_.Uncancel();
            SayWhatWasHeld();
            holding_ = false;
            finder_ = nullptr;
            Unusable(*finder, refused.Message());
        }
    }
}

SourceOfTruth* Mend::Finder() const {
    for (const Opened& opened : sources_)
        if (opened.Source->FindsDamage()) return opened.Source.get();
    return nullptr;
}

bool Mend::SizeDeclared() const {
    return std::any_of(sources_.begin(), sources_.end(),
                       [](const Opened& opened) { return opened.Source->DeclaredSize() >= 0; });
}

void Mend::OpenSources() {
    const std::span<const SourceOpener> openers = SourceOpeners();
    const auto fetch = [this](const Url& where,
                              const std::function<int64_t(std::span<const uint8_t>)>& limit) {
        if (ahead_) {
            AheadAnswer answer = ahead_->Take(where);
            if (answer.Came) {
                if (answer.Bytes) RequireWithinLimit(where, *answer.Bytes, limit);
                return std::move(answer.Bytes);
            }
        }
        auto bytes = FetchPublished(job_.Client(0), where, limit);
        job_.DeliverNotices();
        return bytes;
    };
    const auto notice = [this](const std::string& line) { Notice(line); };
    const auto serverSize = [this] {
        if (result_.ServerSize < 0) result_.ServerSize = job_.ProbeAside();
        return result_.ServerSize;
    };
    const auto detail = [this](const std::string& line) {
        if (events_.Job.Detail) events_.Job.Detail(line);
    };
    for (size_t i = 0; i < openers.size(); ++i) {
        const bool behind = std::any_of(sources_.begin(), sources_.end(), [i](const Opened& opened) {
            return opened.Opener < i && opened.Source->FindsDamage();
        });
        if (asked_[i] == Asked::Done || (asked_[i] == Asked::BehindFinder && behind)) continue;
        if (i > 0 && !SizeDeclared()) KnowTheSize(false);
        const auto head = [this] { return job_.Copy().Validators().Head(); };
        const SourceContext context{options_, address_, localSize_, behind, fetch,
                                    notice,   detail,   serverSize, head};
        std::unique_ptr<SourceOfTruth> source = openers[i](context);
        asked_[i] = source || !behind ? Asked::Done : Asked::BehindFinder;
        if (source) sources_.push_back(Opened{i, std::move(source)});
    }
}

void Mend::KnowTheSize(bool judge) {
    if (result_.ServerSize < 0) {
        const RangeClient::ProbedSize probed = job_.Client(0).ProbeSize();
        job_.DeliverNotices();
        result_.ServerSize = probed.Size;
        sizeExact_ = probed.Exact;
    }
    if (sizesJudged_ || !judge) return;
    sizesJudged_ = true;
    SayTheSizes();
    if (localSize_ > result_.ServerSize && !MayCut()) {
        Say(MendStretch::Action::Extra, result_.ServerSize, localSize_ - 1, -1);
        leftLonger_ = true;
    }
}

void Mend::Unusable(const SourceOfTruth& source, const std::string& why) {
    if (source.Given()) throw Exception(source.What() + " cannot be used: " + why);
    Notice(source.What() + " cannot be used, so it is not: " + why);
    sources_.erase(std::find_if(sources_.begin(), sources_.end(),
                                [&](const Opened& opened) { return opened.Source.get() == &source; }));
    digestsMatch_.reset();
    proof_.reset();
}

void Mend::NotOfTheServersCopy(const SourceOfTruth& source, const std::string& why) {
    if (source.Given()) {
        Notice(source.What() + " does not describe the server's copy: " + why);
        return;
    }
    Notice(source.What() + " does not describe the server's copy, so it is not taken as proof: " + why);
    notProof_.push_back(&source);
    digestsMatch_.reset();
}

void Mend::PassOverOtherSizes() {
    for (size_t i = sources_.size(); i-- > 0;) {
        const SourceOfTruth& source = *sources_[i].Source;
        if (source.DeclaredSize() >= 0 && source.DeclaredSize() != result_.ServerSize)
            Unusable(source, LengthDiffers(source.DeclaredSize(), result_.ServerSize));
    }
}

bool Mend::MendByDeclaredSize(SourceOfTruth& finder) {
    const int64_t length = finder.DeclaredSize();
    result_.ServerSize = length;  // until an answer says otherwise
    if (localSize_ > length && !MayCut()) {
        if (!ConfirmTheSize(finder)) return false;
        Say(MendStretch::Action::Extra, length, localSize_ - 1, -1);
        leftLonger_ = true;
        return true;
    }
    finder_ = &finder;
    StartTheProof();
    const Recipe recipe = finder.Find(*this);
    const bool fetches = !options_.DryRun && (!recipe.Steps.empty() || localSize_ < length);
    if (!fetches) {
        if (!ConfirmTheSize(finder)) return false;
        CarryOut(recipe);
    } else {
        // The first answer to a range request says the server's size: one that says another is
        // refused before any of its bytes are used, and so is every answer after it.
        job_.Copy().ExpectSize(length);
        try {
            CarryOut(recipe);
        } catch (const ESizeDiffers& differs) {
            job_.DeliverNotices();
            // An answer of the declared size came first and its bytes were used: the copy changed.
            if (result_.Repaired > 0)
                throw EServerChanged("it held " + IntToStr(length) + " bytes, now " +
                                     IntToStr(differs.Size()));
            job_.Copy().ExpectSize(-1);
            // The answers under way beside the refused one were stopped; the mend goes on.
            job_.Uncancel();
            result_.ServerSize = -1;
            Unusable(finder, LengthDiffers(length, differs.Size()));
            return false;
        }
    }
    PassOverOtherSizes();
    Confirm(finder);
    if (!options_.DryRun) finder.AfterRepair(*this);
    Prove(finder);
    return true;
}

bool Mend::ConfirmTheSize(SourceOfTruth& finder) {
    const RangeClient::ProbedSize probed = job_.Client(0).ProbeSize();
    job_.DeliverNotices();
    const int64_t size = probed.Size;
    sizeExact_ = probed.Exact;
    result_.ServerSize = size;
    if (size == finder.DeclaredSize()) return true;
    Unusable(finder, LengthDiffers(finder.DeclaredSize(), size));
    return false;
}

FetchedChecks Mend::Checks() const {
    if (finder_ == nullptr || finder_->CheckUnit() <= 0) return {};
    const SourceOfTruth* finder = finder_;
    return {finder->CheckUnit(), [finder](const ByteRange& piece) { return finder->CheckOf(piece); }};
}

void Mend::Confirm(const SourceOfTruth& finder) {
    const std::vector<ByteRange> ranges = finder.ConfirmRanges(*this);
    if (ranges.empty()) return;
    // Fetched and checked, never written: what they say of the local file does not matter here.
    PatchRanges(
        job_, local_, ranges, Patching::CompareOnly, [](const ByteRange&, int64_t) {}, {}, Checks());
    job_.DeliverNotices();
}

void Mend::MendBy(SourceOfTruth& finder) {
    finder_ = &finder;
    holding_ = !finder.FindsEveryDifference() && !options_.DryRun &&
               std::any_of(sources_.begin(), sources_.end(),
                           [](const Opened& opened) { return !opened.Source->Digests().empty(); });
    StartTheProof();
    FetchAhead(finder);
    const ScopeExit letGo([this] { piecesAhead_.reset(); });
    const Recipe recipe = finder.Find(*this);
    CarryOut(recipe);
    piecesAhead_.reset();
    if (!options_.DryRun) finder.AfterRepair(*this);
    Confirm(finder);
    Prove(finder);
}

void Mend::CopyWholeSeed(int seed) {
    const LocalFile& from = Seed(seed);
    const int64_t size = from.Size();
    Notice("starting from a copy of " + from.Path());
    Stage(MendStage::Moving);
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(size, 1 << 20)));
    const auto& progress = Progress();
    for (int64_t at = 0; at < size;) {
        const size_t got = from.ReadAt(at, buffer.data(), buffer.size());
        if (got == 0) break;
        local_.WriteAt(at, buffer.data(), got);
        at += static_cast<int64_t>(got);
        if (progress) progress(at, size);
    }
    localSize_ = local_.Size();
    result_.LocalSize = localSize_;
}

bool Mend::MayBeCutTo(int64_t size) {
    bool exact = sizeExact_;
    if (exact && !job_.Copy().Validators().Held()) {
        const RangeClient::ProbedSize again = job_.Client(0).ProbeSize();
        job_.DeliverNotices();
        if (again.Exact && again.Size != size)
            throw EServerChanged("it held " + IntToStr(size) + " bytes, now " + IntToStr(again.Size));
        exact = again.Exact;
    }
    if (!exact)
        Notice(
            "the server answered a request for a range with a whole file of no bytes (200), which is no size "
            "to cut the local file to");
    return exact;
}

bool Mend::MayCut() const {
    return options_.Truncate || std::any_of(sources_.begin(), sources_.end(), [](const Opened& opened) {
               return opened.Source->SizeIsAuthority();
           });
}

void Mend::CountReuse(const Recipe& recipe) {
    const int64_t server = result_.ServerSize;
    int64_t named = 0, copied = 0;
    result_.ReusedFromSeeds = 0;
    for (const RecipeStep& step : recipe.Steps) {
        named +=
            std::max<int64_t>(0, std::min({step.Target.Last + 1, localSize_, server}) - step.Target.First);
        if (step.What == RecipeStep::From::LocalFile ||
            (step.What == RecipeStep::From::Seed && step.Seed == oldFile_))
            copied += step.Target.Length();
        else if (step.What == RecipeStep::From::Seed)
            result_.ReusedFromSeeds += step.Target.Length();
    }
    result_.ReusedFromLocal = std::max<int64_t>(0, std::min(localSize_, server) - named) + copied;
}

void Mend::CarryOut(const Recipe& recipe) {
    CountReuse(recipe);
    const bool copies = std::any_of(recipe.Steps.begin(), recipe.Steps.end(), [](const RecipeStep& step) {
        return step.What != RecipeStep::From::Server;
    });
    if (copies) {
        Rebuild(recipe);
        return;
    }
    std::vector<ByteRange> damaged;
    std::vector<ByteRange> unknown;
    for (const RecipeStep& step : recipe.Steps) {
        // What lies past the local file's end is appended with the rest of the missing tail.
        if (step.Target.First >= localSize_) continue;
        const ByteRange within{step.Target.First, std::min(step.Target.Last, localSize_ - 1)};
        (step.KnownDamaged ? damaged : unknown).push_back(within);
    }
    settleBefore_ = unknown.empty() ? INT64_MAX : unknown.front().First;
    Repair(damaged);
    Compare(unknown);
    MakeSizesEqual();
}

void Mend::Rebuild(const Recipe& recipe) {
    const int64_t server = result_.ServerSize;
    std::vector<ByteRange> damaged;
    std::vector<ByteRange> unknown;
    for (const RecipeStep& step : recipe.Steps)
        if (step.What == RecipeStep::From::Server)
            (step.KnownDamaged ? damaged : unknown).push_back(step.Target);
    if (options_.DryRun) {
        for (const ByteRange& range : damaged)
            if (range.First < localSize_)
                Say(MendStretch::Action::Damaged, range.First, std::min(range.Last, localSize_ - 1), -1);
        MakeSizesEqual();
        return;
    }
    // Grown first, so that blocks may move to beyond the old end; cut only once nothing is read there.
    if (localSize_ < server) {
        local_.SetSize(server);
        localSize_ = server;
    }
    // A stop from here on leaves the file half moved: the next run is told so by the note.
    if (std::any_of(recipe.Steps.begin(), recipe.Steps.end(),
                    [](const RecipeStep& step) { return step.What == RecipeStep::From::LocalFile; }))
        marker_.Put("the server's copy " + address_.Text() + ", " + IntToStr(server) + " bytes");
    Stage(MendStage::Moving);
    const CopiesDone done = CarryOutCopies(
        local_, recipe.Steps, [this](int seed) -> const LocalFile& { return Seed(seed); },
        kMostBytesHeldForMoves, Progress());
    result_.BytesMoved = done.Moved;
    result_.Flushes = done.Flushes;
    result_.MostHeld = done.MostHeld;
    result_.FlushMilliseconds = done.FlushMilliseconds;
    digestsMatch_.reset();
    for (const ByteRange& range : done.Fetch) {
        damaged.push_back(range);
        result_.ReusedFromLocal -= range.Length();
    }
    std::sort(damaged.begin(), damaged.end(),
              [](const ByteRange& a, const ByteRange& b) { return a.First < b.First; });
    settleBefore_ = unknown.empty() ? INT64_MAX : unknown.front().First;
    Repair(damaged);
    Compare(unknown);
    MakeSizesEqual();
}

void Mend::ProveBeside(const SourceOfTruth& finder, MendProof& proof) {
    for (const Opened& opened : sources_) {
        SourceOfTruth& source = *opened.Source;
        if (&source == &finder || source.FindsDamage() ||
            std::find(notProof_.begin(), notProof_.end(), &source) != notProof_.end())
            continue;
        if (!options_.DryRun) source.AfterRepair(*this);
        MendProof its;
        source.Prove(its);
        proof.DigestsMatching.insert(proof.DigestsMatching.end(), its.DigestsMatching.begin(),
                                     its.DigestsMatching.end());
        proof.DigestsDiffering.insert(proof.DigestsDiffering.end(), its.DigestsDiffering.begin(),
                                      its.DigestsDiffering.end());
    }
}

void Mend::Prove(const SourceOfTruth& finder) {
    MendProof proof;
    finder.Prove(proof);
    MendProof beside;
    ProveBeside(finder, beside);
    result_.EveryByteCompared = result_.EveryByteCompared || proof.EveryByteCompared;
    result_.Probes = proof.ProbesAgreeing;
    if (options_.DryRun && result_.Found > 0) return;
    // What the sources showed by themselves (their pieces hashed again) is named with the digests.
    const auto withSourcesProof = [&] {
        for (const MendProof* shown : {&proof, &beside}) {
            result_.DigestsMatching.insert(result_.DigestsMatching.end(), shown->DigestsMatching.begin(),
                                           shown->DigestsMatching.end());
            result_.DigestsDiffering.insert(result_.DigestsDiffering.end(), shown->DigestsDiffering.begin(),
                                            shown->DigestsDiffering.end());
        }
    };
    const bool match = DigestsMatch() && proof.DigestsDiffering.empty() && beside.DigestsDiffering.empty();
    holding_ = false;
    if (match || options_.DryRun || result_.EveryByteCompared) {
        SayWhatWasHeld();
        withSourcesProof();
        return;
    }
    const std::string& differing = !result_.DigestsDiffering.empty() ? result_.DigestsDiffering.front()
                                   : !proof.DigestsDiffering.empty() ? proof.DigestsDiffering.front()
                                                                     : beside.DigestsDiffering.front();
    Notice("the " + differing +
           " still differs after the repair: comparing every byte with the server's copy");
    const int64_t common = std::min(localSize_, result_.ServerSize);
    Compare(common > 0 ? std::vector<ByteRange>{{0, common - 1}} : std::vector<ByteRange>{});
    SayWhatWasHeld();
    result_.EveryByteCompared = true;
    DigestsMatch();
    // What the comparison wrote is looked at again by the sources beside the finder.
    beside = MendProof{};
    ProveBeside(finder, beside);
    withSourcesProof();
}

void Mend::Say(MendStretch::Action action, int64_t first, int64_t last, int64_t differing) {
    SayTheSizes();
    const MendStretch stretch{action, ByteRange{first, last}, differing};
    if (action == MendStretch::Action::Damaged || action == MendStretch::Action::Missing ||
        action == MendStretch::Action::Extra) {
        ++result_.Found;
    } else {
        ++result_.Repaired;
        digestsMatch_.reset();
    }
    if (holding_) {
        held_.push_back(stretch);
        return;
    }
    SayWhatWasHeld(first);
    if (events_.Stretch) events_.Stretch(stretch);
}

void Mend::SayWhatWasHeld(int64_t before) {
    if (held_.empty()) return;
    std::stable_sort(held_.begin(), held_.end(), [](const MendStretch& a, const MendStretch& b) {
        return a.Range.First < b.Range.First;
    });
    size_t said = 0;
    for (; said < held_.size() && held_[said].Range.First < before; ++said)
        if (events_.Stretch) events_.Stretch(held_[said]);
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(said));
}

void Mend::SayTheSizes() {
    if (sizesSaid_) return;
    sizesSaid_ = true;
    if (result_.ServerSize != result_.LocalSize && !(newFile_ && result_.LocalSize == 0))
        Notice("the server's copy holds " + IntToStr(result_.ServerSize) + " bytes, the local file " +
               IntToStr(result_.LocalSize));
}

void Mend::Repair(const std::vector<ByteRange>& ranges) {
    if (ranges.empty()) return;
    if (options_.DryRun) {
        for (const ByteRange& range : ranges) Say(MendStretch::Action::Damaged, range.First, range.Last, -1);
        return;
    }
    Stage(MendStage::Fetching);
    // With mirrors, the pieces are spread over every place; from the server alone, its answers
    // are checked in the one runner, several ranges to a request.
    const SourceOfTruth* checker = Checker();
    if (FromPlaces(checker)) {
        FetchChecked(UnitPieces(ranges, checker->CheckUnit(), result_.ServerSize), *checker);
        return;
    }
    PatchRanges(
        job_, local_, ranges, Patching::Write,
        [&](const ByteRange& s, int64_t differing) {
            Say(MendStretch::Action::Repaired, s.First, s.Last, differing);
        },
        Progress(), Checks());
}

const SourceOfTruth* Mend::Checker() const {
    const SourceOfTruth* finder = Finder();
    return finder && finder->CheckUnit() > 0 ? finder : nullptr;
}

MirrorPlaces& Mend::Places() {
    if (places_) return *places_;
    std::vector<Url> mirrors = options_.Mirrors;
    for (const Opened& opened : sources_)
        for (Url& place : opened.Source->Places()) mirrors.push_back(std::move(place));
    for (Url& linked : LinkedMirrors(address_, job_.Copy().Validators().Head().Link))
        mirrors.push_back(std::move(linked));
    places_ = std::make_unique<MirrorPlaces>(job_, settings_, mirrors, result_.ServerSize);
    return *places_;
}

void Mend::SayThePlaces() {
    if (placesSaid_ || places_->Count() < 2) return;
    placesSaid_ = true;
    Notice("fetching from " + IntToStr(static_cast<int64_t>(places_->Count())) +
           " places: the server and its mirrors");
    if (events_.Job.Detail)
        for (size_t place = 1; place < places_->Count(); ++place)
            events_.Job.Detail("mirror: " + places_->Address(place).Text());
}

bool Mend::FromPlaces(const SourceOfTruth* checker) { return checker && Places().Count() > 1; }

PieceCheck Mend::CheckOfPieces(const SourceOfTruth& checker) {
    return [&checker](const ByteRange& piece, std::span<const uint8_t> bytes) -> std::optional<std::string> {
        const std::unique_ptr<FetchedBytesCheck> its = checker.CheckOf(piece);
        if (!its) return std::nullopt;
        its->Feed(bytes.data(), bytes.size());
        return its->Problem();
    };
}

void Mend::FetchAhead(const SourceOfTruth& finder) {
    piecesAhead_.reset();
    if (options_.DryRun || Checker() != &finder || !FromPlaces(&finder)) return;
    // The job's own connections stay the finder's while it looks (it may probe with them).
    piecesAhead_ = std::make_unique<PlacesFetch>(Places(), CheckOfPieces(finder), 1);
}

void Mend::FetchChecked(const std::vector<ByteRange>& pieces, const SourceOfTruth& checker) {
    MirrorPlaces& places = Places();
    SayThePlaces();
    // What was fetched ahead for the finder, when it is the checker; else a fetch of its own.
    std::unique_ptr<PlacesFetch> fetch = std::move(piecesAhead_);
    if (!fetch || &checker != finder_) fetch = std::make_unique<PlacesFetch>(places, CheckOfPieces(checker));
    const int64_t start = localSize_;
    int64_t grown = start;
    const auto sayGrown = [&] {
        places.DeliverNotices();
        if (grown == start) return;
        localSize_ = grown;
        Say(MendStretch::Action::Appended, start, grown - 1, -1);
    };
    try {
        PatchPieces(
            *fetch, local_, localSize_, pieces,
            [&](const ByteRange& s, int64_t differing) {
                Say(MendStretch::Action::Repaired, s.First, s.Last, differing);
            },
            [&](int64_t end) { grown = end; }, Progress(),
            // What was written is final, as far as no later step writes: the proof may hash it.
            [&](int64_t end) {
                if (proof_) proof_->Allow(std::min(end, settleBefore_));
            });
    } catch (...) {
        sayGrown();
        throw;
    }
    sayGrown();
}

void Mend::Compare(const std::vector<ByteRange>& ranges) {
    if (ranges.empty()) return;
    Stage(MendStage::Comparing);
    // The bytes that differ are written from the answers that compared them: every byte is fetched
    // once. A dry run holds none of them.
    const MendStretch::Action said =
        options_.DryRun ? MendStretch::Action::Damaged : MendStretch::Action::Repaired;
    PatchRanges(
        job_, local_, ranges, options_.DryRun ? Patching::CompareOnly : Patching::Write,
        [&](const ByteRange& s, int64_t differing) { Say(said, s.First, s.Last, differing); }, Progress(),
        Checks());
}

void Mend::MakeSizesEqual() {
    const int64_t server = result_.ServerSize;
    if (localSize_ < server) {
        if (options_.DryRun) {
            Say(MendStretch::Action::Missing, localSize_, server - 1, -1);
            return;
        }
        Stage(MendStage::Appending);
        const SourceOfTruth* checker = Checker();
        if (checker && (FromPlaces(checker) || checker->CheckUnit() >= kSmallestCheckedTailUnit)) {
            // From the unit the local file ends in: it is checked whole, its bytes the file holds
            // compared and those past its end appended.
            FetchChecked(UnitPieces({ByteRange{localSize_, server - 1}}, checker->CheckUnit(), server),
                         *checker);
            return;
        }
        // Fetched over every connection, written in order: the file only ever grows by the server's
        // next bytes.
        const int64_t start = localSize_;
        int64_t at = start;
        try {
            AppendRanges(
                job_, local_, start, server - 1, [&](int64_t end) { at = end; }, Progress());
        } catch (...) {
            job_.DeliverNotices();
            if (at > start) Say(MendStretch::Action::Appended, start, at - 1, -1);
            throw;
        }
        job_.DeliverNotices();
        localSize_ = server;
        Say(MendStretch::Action::Appended, start, server - 1, -1);
    } else if (localSize_ > server) {
        if (options_.DryRun) {
            Say(MendStretch::Action::Extra, server, localSize_ - 1, -1);
            return;
        }
        if (!MayBeCutTo(server)) {
            Say(MendStretch::Action::Extra, server, localSize_ - 1, -1);
            leftLonger_ = true;
            return;
        }
        local_.SetSize(server);
        Say(MendStretch::Action::Cut, server, localSize_ - 1, -1);
        localSize_ = server;
    }
}

std::vector<TargetDigest> Mend::ProofDigests() const {
    std::vector<TargetDigest> digests;
    for (const Opened& opened : sources_)
        if (std::find(notProof_.begin(), notProof_.end(), opened.Source.get()) == notProof_.end())
            for (TargetDigest& digest : opened.Source->Digests()) digests.push_back(std::move(digest));
    return digests;
}

void Mend::StartTheProof() {
    proof_.reset();
    if (options_.DryRun) return;
    std::vector<digest::Algorithm> algorithms = AlgorithmsOf(ProofDigests());
    if (!algorithms.empty()) proof_ = std::make_unique<ProofHasher>(local_, std::move(algorithms));
}

bool Mend::DigestsMatch() {
    if (digestsMatch_) return *digestsMatch_;
    std::vector<TargetDigest> digests = ProofDigests();
    // The proof hashed meanwhile serves this first look at the file once (what is written after it
    // is hashed anew), when it hashes what the digests need.
    std::unique_ptr<ProofHasher> proof = std::move(proof_);
    if (proof && (localSize_ != result_.ServerSize || proof->Algorithms() != AlgorithmsOf(digests)))
        proof.reset();
    result_.DigestsMatching.clear();
    result_.DigestsDiffering.clear();
    if (digests.empty()) return true;
    // A copy of another length cannot match.
    if (localSize_ != result_.ServerSize) {
        for (const TargetDigest& known : digests) result_.DigestsDiffering.push_back(known.Name);
    } else {
        Stage(MendStage::Hashing);
        const std::vector<digest::Algorithm> algorithms = AlgorithmsOf(digests);
        const std::vector<digest::Digest> found =
            proof ? proof->Finish(localSize_, Progress())
                  : HashLocalFile(local_, localSize_, algorithms, Progress());
        for (const TargetDigest& known : digests) {
            const size_t at = static_cast<size_t>(
                std::find(algorithms.begin(), algorithms.end(), known.Algorithm) - algorithms.begin());
            (found[at] == known.Value ? result_.DigestsMatching : result_.DigestsDiffering)
                .push_back(known.Name);
        }
    }
    digestsMatch_ = result_.DigestsDiffering.empty();
    return *digestsMatch_;
}

void Mend::TimeTheStage() {
    const auto now = std::chrono::steady_clock::now();
    const int64_t milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - stageStarted_).count();
    if (stage_ == MendStage::CheckingBlocks) result_.ScanMilliseconds += milliseconds;
    if (stage_ == MendStage::Moving) result_.MoveMilliseconds += milliseconds;
    stageStarted_ = now;
}

MendResult Mend::Finish() {
    TimeTheStage();
    // What was done is the path's only while the path still names the file mended.
    local_.RequireStillAtPath();
    // The verdict is of the file as the job left it: another program may have changed its size.
    if (!options_.DryRun) {
        const int64_t size = local_.Size();
        if (size != localSize_)
            throw Exception("the local file " + local_.Path() + " holds " + IntToStr(size) +
                            " bytes where the mend left " + IntToStr(localSize_) +
                            ": another program changed it during the mend");
    }
    result_.ValidatorHeld = job_.Copy().Validators().Held();
    if (!result_.ValidatorHeld && result_.ServerSize >= 0)
        Notice(
            "the server gives no validator for its copy (a strong ETag or a Last-Modified), so a change "
            "of it during the mend cannot be seen");
    const MendProof proof{result_.DigestsMatching, result_.DigestsDiffering, result_.EveryByteCompared,
                          result_.Probes, result_.ValidatorHeld};
    result_.Verdict = JudgeMend(proof, MendFacts{options_.DryRun, result_.Found, leftLonger_});
    local_.Close();
    // The recipe was carried out whole: the file is no longer half moved, whatever the verdict.
    if (!options_.DryRun && !marker_.Remove())
        Notice("cannot remove " + marker_.Path() + ", which said the file was half moved; it is not now");
    result_.BytesFetched = job_.BytesFetched() + (places_ ? places_->MirrorBytesFetched() : 0);
    return result_;
}

}  // namespace

namespace {

bool Exists(const std::string& path) {
    bool exists = false;
    if (const int error = os::EntryExists(path, exists))
        throw ELocalFileError("cannot look for " + path, error, 0);
    return exists;
}

// Whether the file at path holds no byte; false when that cannot be told.
bool LocalFileIsEmpty(const std::string& path) noexcept {
    try {
        LocalFile file(path, LocalFile::Access::Read);
        const bool empty = file.Size() == 0;
        file.Close();
        return empty;
    } catch (const Exception&) {
        return false;
    }
}

// The server's copy built into a new file, for --output or a local file that is not there: made as
// NAME.tessaly-part beside its final name from the seeds (the old file first, for --output) and
// the fetched blocks, and renamed into place once it is complete and not shown wrong. A part a
// run that was stopped left is gone on from, as a local file is.
MendResult MendIntoNewFile(const JobSettings& settings, const std::string& path, const MendOptions& options,
                           const MendEvents& events) {
    const std::string target = options.Output.value_or(path);
    const std::string part = PartFilePath(target);
    MendOptions into = options;
    into.Output.reset();
    const bool fromOld = options.Output.has_value();
    if (fromOld) into.Seeds.insert(into.Seeds.begin(), path);
    // The part is a name this program chooses, beside the file: one that is already there is gone
    // on from only when it is a plain file of its own, never through a link someone else may have
    // put there to have the server's bytes written over a file it leads to.
    os::EntryKind kind = os::EntryKind::None;
    if (const int error = os::EntryKindOf(part, kind))
        throw ELocalFileError("cannot look for " + part, error, 0);
    if (kind == os::EntryKind::Link || kind == os::EntryKind::Other)
        throw Exception(part + " is " + (kind == os::EntryKind::Link ? "a link" : "no plain file") +
                        ", so the new copy is not built in it: remove it and run the mend again");
    const bool created = kind == os::EntryKind::None;
    if (created) {
        if (const int error = os::CreateNewFile(part))
            throw ELocalFileError("cannot create the file " + part, error, 0);
    } else if (events.Job.Notice) {
        events.Job.Notice("going on with " + part + ", which a mend that was stopped left");
    }
    MendResult result;
    try {
        Mend mend(settings, part, into, events);
        mend.BuildNewFile(fromOld ? 0 : -1);
        result = mend.RunSayingEverything();
    } catch (...) {
        // A part made now that holds nothing is no start to go on from.
        if (created && (options.DryRun || LocalFileIsEmpty(part))) RemoveLocalFile(part);
        throw;
    }
    result.NewFile = true;
    if (options.DryRun) {
        if (created) RemoveLocalFile(part);
        return result;
    }
    if (result.Verdict == MendVerdict::Verified || result.Verdict == MendVerdict::Compared ||
        result.Verdict == MendVerdict::Sampled) {
        RenameLocalFile(part, target);
    } else if (events.Job.Notice) {
        events.Job.Notice("the new file is not the server's copy, so it was left as " + part);
    }
    return result;
}

}  // namespace

std::string PartFilePath(const std::string& target) { return target + ".tessaly-part"; }

MendResult RunMend(const JobSettings& settings, const std::string& path, const MendOptions& options,
                   const MendEvents& events) {
    if (options.Output || !Exists(path)) return MendIntoNewFile(settings, path, options, events);
    Mend mend(settings, path, options, events);
    return mend.RunSayingEverything();
}

}  // namespace engine
