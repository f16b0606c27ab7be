// The mend: makes the local file equal the server's copy, in place, fetching as little as it can,
// and says how sure it is. What the server publishes about the file decides how the damage is
// found, best first: a zsync control file (each block checked where it stands, no download needed
// to find the damage; its SHA-1 proves the result), the file's SHA-256 (it cannot say where the
// damage is, only when the copy is whole), or sampling (the check's probes, each damaged stretch's
// edges narrowed by bisection). --full compares every byte instead. A local file shorter than the
// server's copy gets its missing tail; a longer one is left alone unless it may be cut.
//
// Nothing is lost: bytes are written only from the exact answer to a range request, from the copy
// the job started with (its validator), and only the bytes that differ, so a mend stopped at any
// moment leaves every byte either as it was or as the server has it. A control file says the size
// of the server's copy, so no request is made only to learn it: the first answer of the blocks
// fetched confirms it before anything is written (one small request does when nothing is to be
// fetched), and a copy of another size passes the control file over. The other sources start by
// asking for the size, which their first requests depend on.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/job_settings.h"
#include "engine/local/byte_range.h"
#include "engine/mend/mend_options.h"
#include "engine/mend/mend_verdict.h"
#include "engine/mend/source_of_truth.h"

namespace engine {
struct MendStretch {
    enum class Action {
        Repaired,  // fetched, and its differing bytes written
        Damaged,   // found (dry run); Differing is -1 when it was not fetched
        Appended,  // the missing tail, fetched and written after the old end
        Missing,   // the missing tail (dry run)
        Cut,       // bytes past the server's copy's end, cut off
        Extra,     // bytes past the server's copy's end (dry run, or left alone)
    };
    Action What = Action::Repaired;
    ByteRange Range;
    int64_t Differing = -1;  // the bytes that differed (Repaired, or Damaged when compared)
};

struct MendResult {
    std::string Source = "sampling";  // the source that found the damage, by its name (SourceOfTruth::Name)
    MendVerdict Verdict = MendVerdict::Sampled;
    bool EveryByteCompared = false;  // the full comparison ran, by --full or by itself
    // The published digests the final file was hashed with, each the control file's proof named
    // by its algorithm ("SHA-256 of the zsync control file") or "SHA-256", as they matched or not.
    std::vector<std::string> DigestsMatching;
    std::vector<std::string> DigestsDiffering;
    bool ValidatorHeld = false;  // the server's copy had a validator, which held (MendProof)
    int64_t Probes = 0;          // of the sampling, all agreeing at the end
    int64_t Found = 0;           // stretches found (a dry run's, which it did not repair)
    int64_t Repaired = 0;        // stretches written, the tail and a cut included
    int64_t ServerSize = -1;
    int64_t LocalSize = -1;  // as the job found it
    int64_t BytesFetched = 0;
    // Of the server's copy's bytes, those that came from the local file (kept where they stood or
    // moved there) and those copied from seeds, when the recipe rebuilt the file; 0 otherwise.
    int64_t ReusedFromLocal = 0;
    int64_t ReusedFromSeeds = 0;
    int64_t BytesMoved = 0;  // written by moves within the local file
    int64_t Flushes = 0;     // made to keep moved bytes safe from a power loss
    int64_t MostHeld = 0;    // bytes of the local file held in memory at once to free moves
    // The time the search for blocks took (where they stand, elsewhere, in seeds), and the moves.
    int64_t ScanMilliseconds = 0;
    int64_t MoveMilliseconds = 0;
    int64_t FlushMilliseconds = 0;  // of the moves' time, what their flushes took
    // The server's copy was built into a new file (--output, or a local file that was not there),
    // which holds it under its final name unless the verdict says it is not the server's copy.
    bool NewFile = false;
};

struct MendEvents {
    JobEvents Job;  // progress (of the current stage) and notices
    std::function<void(MendStage stage)> Stage;
    // Each stretch as it is repaired (or found, in a dry run), in the order they are dealt with.
    std::function<void(const MendStretch& stretch)> Stretch;
};

// Runs the mend of the local file at path against settings.Address. Fails (an Exception with the
// message a user reads) when it cannot be made: the network, the server's answers, its copy
// changing (EServerChanged), the local file, a control file given that cannot be used. What was
// written before a failure has been said through events.Stretch.
//
// With options.Output, or when there is no file at path, the server's copy is built into a new
// file (options.Output, or path) from the local file and the seeds and the fetched blocks: made as
// NAME.tessaly-part beside it and renamed into place once complete, unless its verdict says it is
// not the server's copy (a digest that does not match); the local file is left as it was. With
// nothing to build from, that is a download, in parallel ranges, proved by what is published.
MendResult RunMend(const JobSettings& settings, const std::string& path, const MendOptions& options,
                   const MendEvents& events);

// The file a new copy of target is built in before it is renamed into place: NAME.tessaly-part.
std::string PartFilePath(const std::string& target);

}  // namespace engine
