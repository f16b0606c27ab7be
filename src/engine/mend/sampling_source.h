// The sampling as a source of truth: the check's probes over the bytes both copies hold, each run
// of differing probes narrowed to its damage's edges by bisection, and probed again once repaired.
// It proves nothing of the bytes between probes; the published digest's source uses it to find
// the damage its digest cannot place.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/fetch/check_plan.h"
#include "engine/mend/source_of_truth.h"

namespace engine {
class SamplingSource : public SourceOfTruth {
public:
    // plan: the probes' Step and Length (Length is also the bisection's limit). sayNothingPublished:
    // the source is the mend's last resort, and says so.
    SamplingSource(const CheckPlan& plan, bool sayNothingPublished)
        : plan_(plan), sayNothingPublished_(sayNothingPublished) {}

    const char* Name() const override { return "sampling"; }
    std::string What() const override { return "the sampling"; }
    bool FindsDamage() const override { return true; }
    bool FindsEveryDifference() const override { return false; }
    Recipe Find(MendWork& work) override;
    // The differing probes are probed again: one that still differs fails the mend.
    void AfterRepair(MendWork& work) override;
    void Prove(MendProof& proof) const override { proof.ProbesAgreeing = probes_; }

private:
    // A run of differing probes, with the good bytes known on either side.
    struct DamagedProbes {
        int64_t GoodBefore = 0;  // the end of the last good probe before them, or the probes' start
        int64_t GoodAfter = 0;   // the start of the next good probe, or the probes' end
        std::vector<ProbeResult> Bad;
    };
    std::vector<DamagedProbes> Sample(MendWork& work);
    std::vector<ByteRange> Narrow(MendWork& work) const;

    CheckPlan plan_;
    bool sayNothingPublished_;
    std::vector<DamagedProbes> damaged_;
    int64_t probes_ = 0;
};

// The sampling, when no source before it finds the damage.
std::unique_ptr<SourceOfTruth> OpenSampling(const SourceContext& context);

}  // namespace engine
