// The mend: the sources of what the server's copy holds, tried best first, the damage they find
// repaired, the sizes made equal, and the verdict.
#include "engine/mend_job.h"

#include <algorithm>
#include <optional>
#include <span>
#include <thread>

#include "digest/digest.h"
#include "engine/fetch/job_connections.h"
#include "engine/fetch/probe_fetch.h"
#include "engine/fetch/published_file.h"
#include "engine/fetch/range_compare.h"
#include "engine/fetch/range_patch.h"
#include "engine/local/file_digest.h"
#include "engine/local/local_file.h"
#include "engine/mend/block_scan.h"
#include "engine/mend/digest_list.h"
#include "engine/mend/edge_search.h"
#include "engine/mend/zsync_control.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

constexpr const char* kSha256 = "SHA-256";
// A list of digests longer than this is no list of digests.
constexpr int64_t kLargestDigestList = 16 << 20;
// Differing stretches found by the full comparison this close together are fetched again as one
// range: a request fewer costs more than the few equal bytes between them.
constexpr int64_t kRefetchGap = 4096;
// The block checks run on at most this many threads.
constexpr int kMostScanThreads = 8;

// A control file holds a few bytes per block and blocks are rarely under a kilobyte: one larger
// than this for a file of size bytes is not read into memory.
int64_t LargestControlFile(int64_t size) { return (int64_t{1} << 20) + size / 8; }

// A control file, and where it was found.
struct FoundControl {
    ZsyncControl Control;
    Url Where;
    bool Given = false;  // by --zsync, rather than found beside the file
};

std::string LengthDiffers(int64_t described, int64_t size) {
    return "it describes a file of " + IntToStr(described) + " bytes, and the server's copy holds " +
           IntToStr(size);
}

struct KnownDigest {
    std::string Name;
    digest::Algorithm Algorithm;
    digest::Digest Value;
};

// The control file's proof of the whole file, named as the verdict says it: "SHA-256 of the zsync
// control file".
KnownDigest ControlProof(const ZsyncControl& control) {
    const ZsyncFileHash& proof = control.Proof();
    return {std::string(digest::AlgorithmName(proof.Algorithm)) + " of the zsync control file",
            proof.Algorithm, proof.Value};
}

// A run of differing probes of the sampling, with the good bytes known on either side.
struct DamagedProbes {
    int64_t GoodBefore = 0;  // the end of the last good probe before them, or the probes' start
    int64_t GoodAfter = 0;   // the start of the next good probe, or the probes' end
    std::vector<ProbeResult> Bad;
};

class Mend {
public:
    Mend(const JobSettings& settings, const std::string& path, const MendOptions& options,
         const MendEvents& events)
        : options_(options),
          events_(events),
          local_(path, options.DryRun ? LocalFile::Access::Read : LocalFile::Access::ReadWrite),
          job_(settings, events.Job),
          address_(settings.Address) {}

    MendResult Run();
    // Run, with the workers' last notices said also when it fails.
    MendResult RunSayingEverything() {
        try {
            return Run();
        } catch (...) {
            job_.DeliverNotices();
            throw;
        }
    }

private:
    void Stage(MendStage stage) {
        if (events_.Stage) events_.Stage(stage);
    }
    void Notice(const std::string& line) {
        if (events_.Job.Notice) events_.Job.Notice(line);
    }
    int64_t PerRequest(int64_t probes) const {
        return ProbesPerRequest(probes, options_.Plan.Length, job_.Count());
    }
    void Report(int64_t done, int64_t total) const {
        if (events_.Job.Progress) events_.Job.Progress(done, total);
    }
    const std::function<void(int64_t, int64_t)>& Progress() const { return events_.Job.Progress; }
    void Say(MendStretch::Action action, int64_t first, int64_t last, int64_t differing) {
        SayTheSizes();
        const MendStretch stretch{action, ByteRange{first, last}, differing};
        if (action == MendStretch::Action::Damaged || action == MendStretch::Action::Missing ||
            action == MendStretch::Action::Extra)
            ++result_.Found;
        else
            ++result_.Repaired;
        if (events_.Stretch) events_.Stretch(stretch);
    }

    // The sizes, when they differ, said once, before any stretch: once the server's is known for
    // sure.
    void SayTheSizes();
    std::optional<FoundControl> FindControlFile();
    // A control file that cannot be used: one given stops the mend, one found beside the file is
    // said and passed over.
    void ControlFileUnusable(const Url& where, bool given, const std::string& why);
    std::optional<digest::Digest> FindSha256();
    // False when the server's copy holds another size than the control file describes: nothing
    // was written, the control file was passed over (one given stops the mend), and
    // result_.ServerSize is the server's size when a request for it was made (else -1).
    bool MendByControlFile(const FoundControl& found, const std::optional<digest::Digest>& sha256);
    // With nothing to fetch: one small request confirms that the server's copy holds as many bytes
    // as the control file describes. False (the control file passed over) when it does not.
    bool ConfirmTheSize(const FoundControl& found);
    void MendBySha256();
    void MendBySampling();
    void MendByComparingEveryByte();

    // Repairs the ranges (a dry run says them as found).
    void Repair(const std::vector<ByteRange>& ranges);
    void CompareEveryByte();
    std::vector<DamagedProbes> Sample();
    std::vector<ByteRange> Narrow(const std::vector<DamagedProbes>& damaged);
    void ProbeAgain(const std::vector<DamagedProbes>& damaged);
    // The missing tail appended, the bytes past the server's end cut (a dry run says them).
    void MakeSizesEqual();
    // Hashes the local file with every known digest; true when they all match.
    bool DigestsMatch();
    // After a repair a digest still differs: every byte is compared, then hashed again.
    void CompareEveryByteSinceADigestDiffers(const std::string& digest);
    MendResult Finish();

    const MendOptions& options_;
    const MendEvents& events_;
    LocalFile local_;
    JobConnections job_;
    const Url address_;
    MendResult result_;
    int64_t localSize_ = 0;  // now
    std::vector<KnownDigest> digests_;
    bool sizesSaid_ = false;
    bool leftLonger_ = false;
};

MendResult Mend::Run() {
    CheckPlan plan = options_.Plan;
    plan.From = 0;
    plan.To = -1;
    RequireValidPlan(plan);
    localSize_ = local_.Size();
    result_.LocalSize = localSize_;
    Stage(MendStage::Looking);
    std::optional<digest::Digest> sha256 = options_.Sha256;
    std::optional<FoundControl> control;
    if (!options_.Full || options_.ZsyncUrl) control = FindControlFile();
    // The control file says the server's size: no request is made only to learn it.
    if (control && !options_.Full) {
        if (MendByControlFile(*control, sha256)) return Finish();
        control.reset();
    }
    if (result_.ServerSize < 0) {
        result_.ServerSize = job_.Client(0).Probe();
        job_.DeliverNotices();
    }
    if (control && control->Control.Length() != result_.ServerSize) {
        ControlFileUnusable(control->Where, control->Given,
                            LengthDiffers(control->Control.Length(), result_.ServerSize));
        control.reset();
    }
    SayTheSizes();
    if (localSize_ > result_.ServerSize && !options_.Truncate) {
        Say(MendStretch::Action::Extra, result_.ServerSize, localSize_ - 1, -1);
        leftLonger_ = true;
        return Finish();
    }
    if (!sha256 && !options_.Full && !control) sha256 = FindSha256();
    // Here a control file is used only with --full, for its whole-file digest.
    if (control) digests_.push_back(ControlProof(control->Control));
    if (sha256) digests_.push_back({kSha256, digest::Algorithm::Sha256, *sha256});

    if (options_.Full) {
        result_.Source = "full";
        MendByComparingEveryByte();
    } else if (sha256) {
        result_.Source = "sha256";
        MendBySha256();
    } else {
        result_.Source = "sampling";
        Notice("no zsync control file or SHA-256 is published beside the file");
        MendBySampling();
    }
    return Finish();
}

void Mend::SayTheSizes() {
    if (sizesSaid_) return;
    sizesSaid_ = true;
    if (result_.ServerSize != result_.LocalSize)
        Notice("the server's copy holds " + IntToStr(result_.ServerSize) + " bytes, the local file " +
               IntToStr(result_.LocalSize));
}

void Mend::ControlFileUnusable(const Url& where, bool given, const std::string& why) {
    if (given) throw Exception("the zsync control file " + where.Text() + " cannot be used: " + why);
    Notice("the zsync control file " + where.Text() + " cannot be used, so it is not: " + why);
}

std::optional<FoundControl> Mend::FindControlFile() {
    const bool given = options_.ZsyncUrl.has_value();
    const Url where = given ? *options_.ZsyncUrl : SuffixedUrl(address_, ".zsync");
    // Its size is bounded by the size of the file it describes, which its header says early on
    // (and which the server's copy must have), or else by the local file's.
    const auto bytes = FetchPublished(job_.Client(0), where, [this](std::span<const uint8_t> start) {
        return LargestControlFile(std::max(localSize_, ZsyncControl::DeclaredLength(start).value_or(0)));
    });
    job_.DeliverNotices();
    if (!bytes) {
        if (given) throw Exception("the server has no zsync control file at " + where.Text());
        return std::nullopt;
    }
    try {
        FoundControl found{ZsyncControl::Parse(*bytes), where, given};
        Notice("using the zsync control file " + where.Text() + ": " + IntToStr(found.Control.BlockCount()) +
               " blocks of " + IntToStr(found.Control.BlockSize()) + " bytes");
        return found;
    } catch (const EZsyncControlError& error) {
        ControlFileUnusable(where, given, error.Message());
        return std::nullopt;
    }
}

std::optional<digest::Digest> Mend::FindSha256() {
    const std::string name = FileNameOf(address_);
    struct Place {
        Url Where;
        bool Sidecar;  // the file's own URL.sha256, whose only digest is the file's whatever its name
    };
    const Place places[] = {{SuffixedUrl(address_, ".sha256"), true},
                            {BesideUrl(address_, "SHA256SUMS"), false}};
    for (const Place& place : places) {
        const auto bytes = FetchPublished(job_.Client(0), place.Where, kLargestDigestList);
        job_.DeliverNotices();
        if (!bytes) continue;
        const DigestList list = ParseDigestList(*bytes, digest::Algorithm::Sha256);
        const auto found = place.Sidecar ? SidecarDigest(list, name) : FindListedDigest(list, name);
        if (found) {
            Notice("using the SHA-256 from " + place.Where.Text());
            return found;
        }
        Notice(place.Where.Text() + " names no single SHA-256 for " + name + ", so it is not used");
    }
    return std::nullopt;
}

bool Mend::MendByControlFile(const FoundControl& found, const std::optional<digest::Digest>& sha256) {
    const ZsyncControl& control = found.Control;
    const int64_t length = control.Length();
    result_.Source = "zsync";
    result_.ServerSize = length;  // until an answer says otherwise
    if (localSize_ > length && !options_.Truncate) {
        if (!ConfirmTheSize(found)) return false;
        Say(MendStretch::Action::Extra, length, localSize_ - 1, -1);
        leftLonger_ = true;
        return true;
    }

    Stage(MendStage::CheckingBlocks);
    const int threads =
        static_cast<int>(std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostScanThreads));
    const int64_t commonSize = std::min(localSize_, length);
    std::vector<ByteRange> ranges = ScanBlocks(control, local_, commonSize, threads, Progress());
    // The block the local file ends in is not there whole: its bytes are compared with the server's
    // (a dry run, which does not fetch them, cannot tell whether they differ).
    const int64_t partial = commonSize / control.BlockSize() * control.BlockSize();
    if (localSize_ < length && partial < localSize_ && !options_.DryRun) {
        if (!ranges.empty() && ranges.back().Last + 1 == partial)
            ranges.back().Last = localSize_ - 1;
        else
            ranges.push_back(ByteRange{partial, localSize_ - 1});
    }
    digests_.push_back(ControlProof(control));
    if (sha256) digests_.push_back({kSha256, digest::Algorithm::Sha256, *sha256});

    const bool fetches = !options_.DryRun && (!ranges.empty() || localSize_ < length);
    if (!fetches) {
        if (!ConfirmTheSize(found)) return false;
        Repair(ranges);
        MakeSizesEqual();
    } else {
        // The first answer to a range request says the server's size: one that says another is
        // refused before any of its bytes are used, and so is every answer after it.
        job_.Copy().ExpectSize(length);
        try {
            Repair(ranges);
            MakeSizesEqual();
        } catch (const ESizeDiffers& differs) {
            job_.DeliverNotices();
            // An answer of the described size came first and its bytes were used: the copy changed.
            if (result_.Repaired > 0)
                throw EServerChanged("it held " + IntToStr(length) + " bytes, now " +
                                     IntToStr(differs.Size()));
            job_.Copy().ExpectSize(-1);
            // The answers under way beside the refused one were stopped; the mend goes on.
            job_.Uncancel();
            ControlFileUnusable(found.Where, found.Given, LengthDiffers(length, differs.Size()));
            digests_.clear();
            result_.ServerSize = -1;
            return false;
        }
    }
    if (options_.DryRun && result_.Found > 0) return true;
    if (!DigestsMatch() && !options_.DryRun) CompareEveryByteSinceADigestDiffers(ControlProof(control).Name);
    return true;
}

bool Mend::ConfirmTheSize(const FoundControl& found) {
    const int64_t size = job_.Client(0).Probe();
    job_.DeliverNotices();
    result_.ServerSize = size;
    if (size == found.Control.Length()) return true;
    ControlFileUnusable(found.Where, found.Given, LengthDiffers(found.Control.Length(), size));
    digests_.clear();
    return false;
}

void Mend::MendBySha256() {
    if (localSize_ == result_.ServerSize && DigestsMatch()) return;
    const std::vector<DamagedProbes> damaged = Sample();
    Repair(Narrow(damaged));
    if (!options_.DryRun) ProbeAgain(damaged);
    MakeSizesEqual();
    if (options_.DryRun) return;
    if (!DigestsMatch()) CompareEveryByteSinceADigestDiffers(kSha256);
}

void Mend::MendBySampling() {
    const std::vector<DamagedProbes> damaged = Sample();
    Repair(Narrow(damaged));
    if (!options_.DryRun) ProbeAgain(damaged);
    MakeSizesEqual();
}

void Mend::MendByComparingEveryByte() {
    Notice("comparing every byte with the server's copy");
    CompareEveryByte();
    MakeSizesEqual();
    if (!digests_.empty() && !(options_.DryRun && result_.Found > 0)) DigestsMatch();
}

void Mend::CompareEveryByteSinceADigestDiffers(const std::string& digest) {
    Notice("the " + digest + " still differs after the repair: comparing every byte with the server's copy");
    CompareEveryByte();
    DigestsMatch();
}

void Mend::Repair(const std::vector<ByteRange>& ranges) {
    if (ranges.empty()) return;
    if (options_.DryRun) {
        for (const ByteRange& range : ranges) Say(MendStretch::Action::Damaged, range.First, range.Last, -1);
        return;
    }
    Stage(MendStage::Fetching);
    PatchRanges(
        job_, local_, ranges,
        [&](const DifferingStretch& s) { Say(MendStretch::Action::Repaired, s.First, s.Last, s.Differing); },
        Progress());
}

void Mend::CompareEveryByte() {
    Stage(MendStage::Comparing);
    const int64_t commonSize = std::min(localSize_, result_.ServerSize);
    std::vector<ByteRange> whole;
    if (commonSize > 0) whole.push_back(ByteRange{0, commonSize - 1});
    // The comparison keeps nothing of what it fetched; the differing stretches it finds are
    // fetched again to be repaired, those close together as one range.
    std::vector<ByteRange> differing;
    CompareRanges(
        job_, local_, whole,
        [&](const DifferingStretch& s) {
            if (options_.DryRun) Say(MendStretch::Action::Damaged, s.First, s.Last, s.Differing);
            if (!differing.empty() && s.First - differing.back().Last <= kRefetchGap)
                differing.back().Last = s.Last;
            else
                differing.push_back(ByteRange{s.First, s.Last});
        },
        Progress());
    result_.EveryByteCompared = true;
    if (!options_.DryRun) Repair(differing);
}

std::vector<DamagedProbes> Mend::Sample() {
    const CheckPlan& plan = options_.Plan;
    Notice("sampling: a probe of " + IntToStr(plan.Length) + " bytes every " + IntToStr(plan.Step) +
           " bytes");
    Stage(MendStage::Probing);
    CheckPlan sampling = plan;
    sampling.From = 0;
    sampling.To = -1;
    const ProbeList probes(sampling, std::min(localSize_, result_.ServerSize));
    std::vector<DamagedProbes> damaged;
    bool open = false;
    int64_t goodEnd = probes.Start();
    int64_t done = 0;
    Report(0, probes.Count());
    FetchProbes(
        job_, local_, probes.Count(), [&probes](int64_t index) { return probes.At(index); },
        [&](const ProbeResult& probe) {
            const int64_t end = probe.Offset + probe.Length;
            if (probe.Ok) {
                if (open) damaged.back().GoodAfter = probe.Offset;
                open = false;
                goodEnd = std::max(goodEnd, end);
            } else {
                if (!open) damaged.push_back(DamagedProbes{goodEnd, probes.End(), {}});
                open = true;
                damaged.back().Bad.push_back(probe);
            }
            Report(++done, probes.Count());
        },
        PerRequest(probes.Count()));
    result_.Probes = probes.Count();
    return damaged;
}

std::vector<ByteRange> Mend::Narrow(const std::vector<DamagedProbes>& damaged) {
    const int64_t length = options_.Plan.Length;
    const int64_t end = std::min(localSize_, result_.ServerSize);
    std::vector<EdgeSearch> searches;
    for (const DamagedProbes& run : damaged) {
        const ProbeResult& first = run.Bad.front();
        searches.emplace_back(EdgeSearch::Side::Start, run.GoodBefore, first.Offset + first.Length, length,
                              end);
        searches.emplace_back(EdgeSearch::Side::End, run.Bad.back().Offset, run.GoodAfter, length, end);
    }
    int64_t total = 0;
    for (const EdgeSearch& search : searches) total += search.ProbesLeft();
    if (total > 0) Stage(MendStage::Narrowing);
    int64_t done = 0;
    // Every edge moves one probe a round, the probes of a round fetched side by side.
    for (;;) {
        std::vector<size_t> pending;
        for (size_t i = 0; i < searches.size(); ++i)
            if (!searches[i].Done()) pending.push_back(i);
        if (pending.empty()) break;
        std::vector<ProbeResult> round;
        for (const size_t i : pending) round.push_back(searches[i].Next());
        size_t next = 0;
        FetchProbes(
            job_, local_, static_cast<int64_t>(round.size()),
            [&round](int64_t index) { return round[static_cast<size_t>(index)]; },
            [&](const ProbeResult& probe) {
                searches[pending[next++]].Take(probe.Ok);
                Report(std::min(++done, total), total);
            },
            PerRequest(static_cast<int64_t>(round.size())));
    }
    std::vector<ByteRange> narrowed;
    for (size_t i = 0; i < damaged.size(); ++i)
        narrowed.push_back(ByteRange{searches[2 * i].Edge(), searches[2 * i + 1].Edge()});
    return narrowed;
}

void Mend::ProbeAgain(const std::vector<DamagedProbes>& damaged) {
    std::vector<ProbeResult> again;
    for (const DamagedProbes& run : damaged) again.insert(again.end(), run.Bad.begin(), run.Bad.end());
    if (again.empty()) return;
    Stage(MendStage::Probing);
    int64_t done = 0;
    FetchProbes(
        job_, local_, static_cast<int64_t>(again.size()),
        [&again](int64_t index) { return again[static_cast<size_t>(index)]; },
        [&](const ProbeResult& probe) {
            if (!probe.Ok)
                throw Exception("the probe of bytes " + IntToStr(probe.Offset) + "-" +
                                IntToStr(probe.Offset + probe.Length - 1) +
                                " still differs after its stretch was repaired: was the local file changed "
                                "meanwhile?");
            Report(++done, static_cast<int64_t>(again.size()));
        },
        PerRequest(static_cast<int64_t>(again.size())));
}

void Mend::MakeSizesEqual() {
    const int64_t server = result_.ServerSize;
    if (localSize_ < server) {
        if (options_.DryRun) {
            Say(MendStretch::Action::Missing, localSize_, server - 1, -1);
            return;
        }
        Stage(MendStage::Appending);
        // One answer, written as it arrives: the file only ever grows by the server's next bytes.
        const int64_t start = localSize_;
        int64_t at = start;
        Report(0, server - start);
        try {
            job_.Client(0).Fetch(start, server - 1, [&](const uint8_t* data, size_t count) {
                local_.WriteAt(at, data, count);
                at += static_cast<int64_t>(count);
                Report(at - start, server - start);
            });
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
        local_.SetSize(server);
        Say(MendStretch::Action::Cut, server, localSize_ - 1, -1);
        localSize_ = server;
    }
}

bool Mend::DigestsMatch() {
    result_.DigestsMatching.clear();
    result_.DigestsDiffering.clear();
    if (digests_.empty()) return true;
    // A copy of another length cannot match.
    if (localSize_ != result_.ServerSize) {
        for (const KnownDigest& known : digests_) result_.DigestsDiffering.push_back(known.Name);
        return false;
    }
    Stage(MendStage::Hashing);
    std::vector<digest::Algorithm> algorithms;
    for (const KnownDigest& known : digests_) algorithms.push_back(known.Algorithm);
    const std::vector<digest::Digest> found = HashLocalFile(local_, localSize_, algorithms, Progress());
    for (size_t i = 0; i < digests_.size(); ++i)
        (found[i] == digests_[i].Value ? result_.DigestsMatching : result_.DigestsDiffering)
            .push_back(digests_[i].Name);
    return result_.DigestsDiffering.empty();
}

MendResult Mend::Finish() {
    result_.ValidatorHeld = job_.Copy().Validators().Held();
    if (!result_.ValidatorHeld && result_.ServerSize >= 0)
        Notice(
            "the server gives no validator for its copy (a strong ETag or a Last-Modified), so a change "
            "of it during the mend cannot be seen");
    const MendProof proof{result_.DigestsMatching, result_.DigestsDiffering, result_.EveryByteCompared,
                          result_.Probes, result_.ValidatorHeld};
    result_.Verdict = JudgeMend(proof, MendFacts{options_.DryRun, result_.Found, leftLonger_});
    local_.Close();
    result_.BytesFetched = job_.BytesFetched();
    return result_;
}

}  // namespace

MendResult RunMend(const JobSettings& settings, const std::string& path, const MendOptions& options,
                   const MendEvents& events) {
    Mend mend(settings, path, options, events);
    return mend.RunSayingEverything();
}

}  // namespace engine
