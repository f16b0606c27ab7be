// The file's SHA-256 as a source of truth: given (--sha256), or published beside the file as its
// own URL.sha256 or in the folder's SHA256SUMS. A digest cannot say where the damage is, only
// whether the copy is whole: the sampling finds what it can, the digest proves the result (and
// when it does not, the job compares every byte).
#include <memory>
#include <optional>

#include "engine/fetch/published_file.h"
#include "engine/mend/digest_list.h"
#include "engine/mend/sampling_source.h"
#include "engine/mend/source_of_truth.h"

namespace engine {
namespace {

// A list of digests longer than this is no list of digests.
constexpr int64_t kLargestDigestList = 16 << 20;

class DigestSource : public SourceOfTruth {
public:
    DigestSource(digest::Digest sha256, std::string where, bool given, bool finds, const CheckPlan& plan)
        : sha256_(sha256), where_(std::move(where)), given_(given), finds_(finds), sampling_(plan, false) {}

    const char* Name() const override { return "sha256"; }
    std::string What() const override { return "the SHA-256 " + where_; }
    bool Given() const override { return given_; }
    std::vector<TargetDigest> Digests() const override {
        return {TargetDigest{"SHA-256", digest::Algorithm::Sha256, sha256_}};
    }
    bool FindsDamage() const override { return finds_; }
    bool FindsEveryDifference() const override { return false; }
    Recipe Find(MendWork& work) override {
        // A copy that is whole already needs nothing but its digest.
        if (work.LocalSize() == work.ServerSize() && work.DigestsMatch()) return {};
        return sampling_.Find(work);
    }
    void AfterRepair(MendWork& work) override { sampling_.AfterRepair(work); }
    void Prove(MendProof& proof) const override { sampling_.Prove(proof); }

private:
    digest::Digest sha256_;
    std::string where_;
    bool given_;
    bool finds_;
    SamplingSource sampling_;
};

}  // namespace

// Declared here for the list of sources (source_list.cpp).
std::unique_ptr<SourceOfTruth> OpenSha256(const SourceContext& context) {
    const MendOptions& options = context.Options;
    // With --full, only the digests given are looked at, and they only prove.
    const bool finds = !options.Full;
    if (options.Sha256)
        return std::make_unique<DigestSource>(*options.Sha256, "given", true, finds, options.Plan);
    if (context.FinderOpened || options.Full) return nullptr;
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
