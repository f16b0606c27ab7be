// The mend's verdict: a pure function of what its sources proved and the job's facts, so that
// the verdict never claims more than the job showed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {
enum class MendVerdict {
    Verified,  // a published digest matches the final file, or every byte was compared with a copy
               // whose validator held it still
    Compared,  // every byte was compared, but the server gives no validator: a change of its copy
               // during the mend cannot be ruled out
    Sampled,   // every probe agrees; damage between probes cannot be ruled out
    Damaged,   // a dry run found damage, or a digest that does not match
    Differs,   // the local file still differs: it is longer and was left alone, or a digest still
               // differs after every byte was compared
};

// What the sources and the job showed about the final file.
struct MendProof {
    // The whole-file digests the final file was hashed with, by name, as they matched or not.
    std::vector<std::string> DigestsMatching;
    std::vector<std::string> DigestsDiffering;
    bool EveryByteCompared = false;
    int64_t ProbesAgreeing = 0;  // the sampling's probes, all agreeing at the end
    // The server's answers carried a validator (a strong ETag, or a Last-Modified) that every
    // answer repeated, so a change of its copy during the job would have stopped it.
    bool ValidatorHeld = false;
};

// The job's own facts.
struct MendFacts {
    bool DryRun = false;
    int64_t Found = 0;        // stretches a dry run found and did not write
    bool LeftLonger = false;  // the local file is longer than the server's copy and was left alone
};

MendVerdict JudgeMend(const MendProof& proof, const MendFacts& facts);

}  // namespace engine
