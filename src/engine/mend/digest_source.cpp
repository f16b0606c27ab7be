// The file's SHA-256 as a source of truth: given (--sha256), sent by the server with its copy (a
// Digest or Repr-Digest header, asked for by Want-Digest), or published beside the file as its
// own URL.sha256 or in the folder's SHA256SUMS. A digest cannot say where the damage is, only
// whether the copy is whole: the sampling finds what it can, the digest proves the result (and
// when it does not, the job compares every byte).
#include <algorithm>
#include <memory>
#include <optional>

#include "engine/fetch/published_file.h"
#include "engine/http/digest_header.h"
#include "engine/mend/digest_list.h"
#include "engine/mend/sampling_source.h"
#include "engine/mend/source_of_truth.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

// A list of digests longer than this is no list of digests.
constexpr int64_t kLargestDigestList = 16 << 20;
// The probes that confirm a digest the local file matches is the server's copy's.
constexpr int kConfirmProbes = 4;

class DigestSource : public SourceOfTruth {
public:
    DigestSource(digest::Digest sha256, std::string where, bool given, bool finds, const CheckPlan& plan)
        : sha256_(sha256),
          where_(std::move(where)),
          given_(given),
          finds_(finds),
          plan_(plan),
          sampling_(plan, false) {}

    const char* Name() const override { return "sha256"; }
    std::string What() const override { return "the SHA-256 " + where_; }
    bool Given() const override { return given_; }
    std::vector<TargetDigest> Digests() const override {
        return {TargetDigest{"SHA-256", digest::Algorithm::Sha256, sha256_}};
    }
    bool FindsDamage() const override { return finds_; }
    bool FindsEveryDifference() const override { return false; }
    Recipe Find(MendWork& work) override {
        // A copy that is whole already needs nothing but its digest, once a few probes show the
        // server holds those bytes too: a digest of an earlier copy of the same size, which the
        // local file may match, is no proof of the server's.
        if (work.LocalSize() == work.ServerSize() && work.DigestsMatch()) {
            const std::optional<ProbeResult> differing = ProbeAFewPlaces(work);
            if (!differing) return {};
            work.NotOfTheServersCopy(*this, "the server's bytes " + IntToStr(differing->Offset) + "-" +
                                                IntToStr(differing->Offset + differing->Length - 1) +
                                                " differ from those of the file it is the digest of");
        }
        return sampling_.Find(work);
    }
    void AfterRepair(MendWork& work) override { sampling_.AfterRepair(work); }
    void Prove(MendProof& proof) const override { sampling_.Prove(proof); }

private:
    // A few probes spread over the file; the first that differs, if any.
    std::optional<ProbeResult> ProbeAFewPlaces(MendWork& work) const {
        const int64_t size = work.ServerSize();
        if (size == 0) return std::nullopt;
        const int64_t length = std::min(plan_.Length, size);
        std::vector<ProbeResult> probes;
        for (int k = 0; k < kConfirmProbes; ++k) {
            const int64_t offset = (size - length) * k / (kConfirmProbes - 1);
            if (probes.empty() || offset >= probes.back().Offset + probes.back().Length)
                probes.push_back(ProbeResult{offset, length, false});
        }
        std::optional<ProbeResult> differing;
        work.Stage(MendStage::Probing);
        work.FetchProbes(
            static_cast<int64_t>(probes.size()),
            [&probes](int64_t i) { return probes[static_cast<size_t>(i)]; },
            [&](const ProbeResult& probe) {
                if (!probe.Ok && !differing) differing = probe;
            });
        return differing;
    }

    digest::Digest sha256_;
    std::string where_;
    bool given_;
    bool finds_;
    CheckPlan plan_;
    SamplingSource sampling_;
};

// The SHA-256 the server's answer of its copy carried (Digest, Repr-Digest), taken as a published
// file's is: one that is no SHA-256, or two that differ, are said and not used.
std::optional<digest::Digest> HeaderSha256(const SourceContext& context, std::string& from) {
    if (!context.Head) return std::nullopt;
    const CopyHead head = context.Head();
    struct Named {
        const char* Header;
        std::vector<HeaderDigest> Digests;
    };
    const Named headers[] = {{"Digest", ParseDigestHeader(head.Digest)},
                             {"Repr-Digest", ParseReprDigestHeader(head.ReprDigest)}};
    std::optional<digest::Digest> found;
    std::vector<std::string> names;
    for (const Named& named : headers) {
        for (const HeaderDigest& entry : named.Digests) {
            if (entry.Algorithm != "sha-256") continue;
            const std::string what = std::string("the server's ") + named.Header + " header";
            if (!entry.Bytes || entry.Bytes->size() != digest::DigestSize(digest::Algorithm::Sha256)) {
                context.Notice(what + " holds a SHA-256 that is not 32 bytes in base64, so it is not used");
                return std::nullopt;
            }
            const digest::Digest value(*entry.Bytes);
            if (found && !(*found == value)) {
                context.Notice("the server's digest headers name different SHA-256s, so none is used");
                return std::nullopt;
            }
            found = value;
            if (std::find(names.begin(), names.end(), what) == names.end()) names.push_back(what);
        }
    }
    if (!found) return std::nullopt;
    from = "from " + names.front() +
           (names.size() > 1 ? " and its " + std::string(headers[1].Header) + " header" : "");
    return found;
}

}  // namespace

// Declared here for the list of sources (source_list.cpp).
std::unique_ptr<SourceOfTruth> OpenSha256(const SourceContext& context) {
    const MendOptions& options = context.Options;
    // With --full, only the digests given are looked at, and they only prove.
    const bool finds = !options.Full;
    if (options.Sha256)
        return std::make_unique<DigestSource>(*options.Sha256, "given", true, finds, options.Plan);
    if (context.FinderOpened || options.Full) return nullptr;
    std::string from;
    if (const std::optional<digest::Digest> sent = HeaderSha256(context, from)) {
        context.Notice("using the SHA-256 " + from);
        return std::make_unique<DigestSource>(*sent, from, false, true, options.Plan);
    }
    const std::string name = FileNameOf(context.Address);
    struct Place {
        Url Where;
        bool Sidecar;  // the file's own URL.sha256, whose only digest is the file's whatever its name
    };
    const Place places[] = {{SuffixedUrl(context.Address, ".sha256"), true},
                            {BesideUrl(context.Address, "SHA256SUMS"), false}};
    for (const Place& place : places) {
        std::optional<std::vector<uint8_t>> bytes;
        try {
            bytes = context.FetchPublished(place.Where,
                                           [](std::span<const uint8_t>) { return kLargestDigestList; });
        } catch (const EPublishedTooLong& tooLong) {
            context.Notice(place.Where.Text() + " cannot be used, so it is not: " + tooLong.Message());
            continue;
        }
        if (!bytes) continue;
        const DigestList list = ParseDigestList(*bytes, digest::Algorithm::Sha256);
        const auto found = place.Sidecar ? SidecarDigest(list, name) : FindListedDigest(list, name);
        if (found) {
            context.Notice("using the SHA-256 from " + place.Where.Text());
            return std::make_unique<DigestSource>(*found, "from " + place.Where.Text(), false, true,
                                                  options.Plan);
        }
        context.Notice(place.Where.Text() + " names no single SHA-256 for " + name + ", so it is not used");
    }
    return nullptr;
}

}  // namespace engine
