// The verdict from the proof and the facts.
#include "engine/mend/mend_verdict.h"

namespace engine {
MendVerdict JudgeMend(const MendProof& proof, const MendFacts& facts) {
    if (facts.LeftLonger) return MendVerdict::Differs;
    const bool digestDiffers = !proof.DigestsDiffering.empty();
    if (facts.DryRun && (facts.Found > 0 || digestDiffers)) return MendVerdict::Damaged;
    if (digestDiffers) return MendVerdict::Differs;
    // A digest proves the final bytes whatever happened to the server's copy meanwhile.
    if (!proof.DigestsMatching.empty()) return MendVerdict::Verified;
    if (proof.EveryByteCompared) return proof.ValidatorHeld ? MendVerdict::Verified : MendVerdict::Compared;
    return MendVerdict::Sampled;
}

}  // namespace engine
