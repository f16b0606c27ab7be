// The mend's verdict from what was proved and the job's facts: one table of every case.
#include <gtest/gtest.h>

#include <string>

#include "engine/mend/mend_verdict.h"

using namespace engine;

// A row names the fields that matter to it; GCC 12 warns of the others, which keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// Judges hand-made proofs and facts with JudgeMend and compares each verdict with the one in its
// row. A row is a whole case, with nothing set up before it or carried to the next. Together the
// rows fix the verdict for single pieces of evidence and which piece wins when several disagree,
// so a change of precedence shows up here.
TEST(MendVerdict, ClaimsNoMoreThanTheProofAndTheFactsShow) {
    const std::vector<std::string> sha256 = {"SHA-256"};
    // Rows fill these members by position, so their order matters. Inside proof and facts, the
    // named fields must follow the order in which their structs declare them.
    struct Row {
        const char* name;
        MendProof proof;
        MendFacts facts;
        MendVerdict verdict;
    };
    // A differing digest outweighs a matching one and a full comparison, and LeftLonger gives
    // Differs even beside a matching digest. Under DryRun, Found above zero or a differing digest
    // gives Damaged. With neither, the evidence is judged as usual, so three agreeing probes give
    // Sampled.
    const Row rows[] = {
        {"a digest matches", {.DigestsMatching = sha256, .ValidatorHeld = true}, {}, MendVerdict::Verified},
        {"a digest proves the bytes without a validator",
         {.DigestsMatching = sha256},
         {},
         MendVerdict::Verified},
        {"every byte compared, the copy held still",
         {.EveryByteCompared = true, .ValidatorHeld = true},
         {},
         MendVerdict::Verified},
        {"every byte compared, no validator to see a change",
         {.EveryByteCompared = true},
         {},
         MendVerdict::Compared},
        {"probes only", {.ProbesAgreeing = 1025, .ValidatorHeld = true}, {}, MendVerdict::Sampled},
        {"a digest differs after every byte was compared",
         {.DigestsDiffering = sha256, .EveryByteCompared = true, .ValidatorHeld = true},
         {},
         MendVerdict::Differs},
        {"one digest matches and another differs",
         {.DigestsMatching = {"SHA-1 of the zsync control file"}, .DigestsDiffering = sha256},
         {},
         MendVerdict::Differs},
        {"a longer local file left alone, whatever was proved",
         {.DigestsMatching = sha256, .EveryByteCompared = true, .ValidatorHeld = true},
         {.LeftLonger = true},
         MendVerdict::Differs},
        {"a dry run that found damage",
         {.ValidatorHeld = true},
         {.DryRun = true, .Found = 2},
         MendVerdict::Damaged},
        {"a dry run whose digest differs",
         {.DigestsDiffering = sha256},
         {.DryRun = true},
         MendVerdict::Damaged},
        {"a dry run that found nothing, its digest matching",
         {.DigestsMatching = sha256},
         {.DryRun = true},
         MendVerdict::Verified},
        {"a dry run that found nothing by sampling",
         {.ProbesAgreeing = 3},
         {.DryRun = true},
         MendVerdict::Sampled},
    };
    for (const Row& row : rows) EXPECT_EQ(JudgeMend(row.proof, row.facts), row.verdict) << row.name;
}

}  // namespace
