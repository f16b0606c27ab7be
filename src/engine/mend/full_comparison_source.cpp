// The full comparison as a source of truth (--full): every byte both copies hold is fetched and
// compared with the local file, and only the bytes that differ are written. It needs nothing
// published, and it proves that every byte was compared.
#include <algorithm>
#include <memory>

#include "engine/mend/source_of_truth.h"

namespace engine {
namespace {

class FullComparison : public SourceOfTruth {
public:
    const char* Name() const override { return "full"; }
    std::string What() const override { return "the full comparison"; }
    bool FindsDamage() const override { return true; }
    bool FindsEveryDifference() const override { return true; }
    Recipe Find(MendWork& work) override {
        work.Notice("comparing every byte with the server's copy");
        Recipe recipe;
        const int64_t common = std::min(work.LocalSize(), work.ServerSize());
        // Only a comparison tells which of these bytes differ.
        if (common > 0)
            recipe.Steps.push_back(
                RecipeStep{ByteRange{0, common - 1}, RecipeStep::From::Server, -1, -1, false});
        return recipe;
    }
    void Prove(MendProof& proof) const override { proof.EveryByteCompared = true; }
};

}  // namespace

// Declared here for the list of sources (source_list.cpp).
std::unique_ptr<SourceOfTruth> OpenFullComparison(const SourceContext& context) {
    if (!context.Options.Full || context.FinderOpened) return nullptr;
    return std::make_unique<FullComparison>();
}

}  // namespace engine
