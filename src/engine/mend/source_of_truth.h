// The mend's seam: one contract for every source of truth about the server's copy (a zsync control
// file, a published digest, the sampling, the full comparison; a metalink, moved blocks and seeds
// next). A source says what it needs (local bytes to read, the server's bytes to probe), takes
// what was found and fetched, gives a recipe of the target file, may check fetched bytes before
// any of them is written, names the places its bytes may come from, and says at the end what it
// can prove. It holds no HTTP: the job fetches, writes and hashes, and keeps the mend's promises
// (bytes only from exact answers of the job's copy, each byte old or new when stopped, nothing
// written in a dry run) whatever a source asks.
//
// How the job uses a source, in order (mend_job.cpp):
//   1. Opened by its opener (mend/source_list.cpp lists them, best first), which fetches what the
//      source reads (a control file, a digest list) through SourceContext, or returns nothing.
//   2. DeclaredSize: when the source knows the target's size before any answer, no request is made
//      to learn it; the first answer of a range confirms it (else the source is passed over).
//   3. Find: the recipe. The job has learned the server's size by then (MendWork::ServerSize).
//   4. The job carries the recipe out: the steps fetched are compared with the local file and only
//      their differing bytes written, each piece once it has come whole and passed CheckOf; the
//      bytes past the local file's end are appended; a longer local file is cut (--truncate).
//   5. AfterRepair: a last look (the sampling probes again where it found damage).
//   6. ConfirmRanges: a few of the server's bytes fetched and checked (CheckOf), never written, so
//      that what was published for an earlier copy is not taken as proof of this one.
//   7. The proof: the whole-file Digests of every source opened are hashed in one reading of the
//      final file, and Prove adds what the source showed by itself. The verdict is JudgeMend's
//      (mend/mend_verdict.h), a pure function of that proof and the job's facts.
// A source that cannot be used (its size is not the server's copy's, fetched bytes fail its check)
// is passed over with a notice, and the next one is tried; one the user named stops the mend. A
// source that finds what it published does not describe the server's copy says so through
// MendWork::NotOfTheServersCopy, and its digests prove nothing from then on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/fetch/check_plan.h"
#include "engine/fetch/fetched_check.h"
#include "engine/fetch/validator.h"
#include "engine/http/url.h"
#include "engine/local/byte_range.h"
#include "engine/local/local_file.h"
#include "engine/mend/mend_options.h"
#include "engine/mend/mend_verdict.h"

namespace engine {
class SourceOfTruth;

// What the job is doing, for the progress line: each stage counts its own work, in probes
// (Probing, Narrowing) or in bytes (the others).
// CheckingBlocks covers the search of the local file and the seeds for the blocks (where they stand
// and at every offset); Moving, the copies within the local file and from the seeds.
enum class MendStage {
    Looking,
    CheckingBlocks,
    Hashing,
    Probing,
    Narrowing,
    Fetching,
    Comparing,
    Appending,
    Moving,
};

// Where one stretch of the target's bytes comes from.
struct RecipeStep {
    enum class From {
        Server,     // fetched from a place, checked (CheckOf), only the bytes that differ written
        LocalFile,  // copied from SourceOffset of the local file (a moved block)
        Seed,       // copied from SourceOffset of seed file number Seed (from 0, as MendWork::Seed)
    };
    ByteRange Target;
    From What = From::Server;
    int64_t SourceOffset = -1;
    int Seed = -1;
    // Server: true when the source found these bytes damaged (a dry run says the step as it is,
    // fetching nothing); false when only a comparison can tell (a dry run fetches and compares).
    bool KnownDamaged = true;
};

// The target file as a source describes it: the steps for the bytes that do not stay where they
// stand in the local file, in target order, none overlapping another. Target bytes no step names
// are kept where they are; those past the local file's end, which it cannot keep, are fetched.
// A recipe with LocalFile or Seed steps rebuilds the file where it stands (mend/recipe_copies.h):
// the file grown first, the blocks moved without writing over any still to be read, the seeds'
// blocks copied, the Server steps fetched, and the file cut last.
struct Recipe {
    std::vector<RecipeStep> Steps;
};

// A whole-file digest of the target a source vouches for.
struct TargetDigest {
    std::string Name;  // as the verdict says it: "SHA-256", "SHA-1 of the zsync control file"
    digest::Algorithm Algorithm = digest::Algorithm::Sha256;
    digest::Digest Value;
};

// What a source may ask of the job while it finds the damage and after the repair. Everything runs
// on the job's calling thread.
class MendWork {
public:
    virtual ~MendWork() = default;
    virtual const LocalFile& Local() const = 0;
    virtual int64_t LocalSize() const = 0;   // as the file is now
    virtual int64_t ServerSize() const = 0;  // the server's copy's, as the job learned it
    // The seed files the user named (--seed), which RecipeStep::Seed numbers from 0.
    virtual int SeedCount() const = 0;
    virtual const LocalFile& Seed(int seed) const = 0;
    virtual bool DryRun() const = 0;
    virtual void Stage(MendStage stage) = 0;
    // The current stage's progress (done of total), for work the source runs itself.
    virtual const std::function<void(int64_t done, int64_t total)>& Progress() const = 0;
    virtual void Notice(const std::string& line) = 0;
    // Probes 0..count-1 of the server's copy (probeAt gives each one's offset and length, on any of
    // the job's threads), each compared with the local file; every result reaches onResult in order.
    virtual void FetchProbes(int64_t count, const std::function<ProbeResult(int64_t index)>& probeAt,
                             const std::function<void(const ProbeResult&)>& onResult) = 0;
    // Whether the local file as it stands matches every whole-file digest of the sources opened (it
    // is hashed once, not again until something is written).
    virtual bool DigestsMatch() = 0;
    // While Find runs: the local file's bytes before end are final, the recipe names none of them
    // (blocks found where they stand), so the proof may hash them now, while the rest is searched
    // and fetched. Only ever more; never bytes a step of the recipe will write.
    virtual void Settled(int64_t /*end*/) {}
    // While Find runs: the stretch (whole units of CheckUnit, within the local file, after those
    // said before) is damaged and the recipe will name it, so the job may start fetching it now,
    // while the rest is searched.
    virtual void Damaged(const ByteRange& /*stretch*/) {}
    // The Last-Modified of the server's copy as its first answer gave it; empty when it gave none.
    virtual std::string ServerLastModified() const = 0;
    // What a source published does not describe the server's copy (why says how that shows): its
    // digests are taken as proof no more. One the user named stays, to be judged by the verdict.
    virtual void NotOfTheServersCopy(const SourceOfTruth& source, const std::string& why) = 0;
};

class SourceOfTruth {
public:
    virtual ~SourceOfTruth() = default;

    // The source's name in the mend's JSON ("zsync", "sha256", "sampling", "full").
    virtual const char* Name() const = 0;
    // What it is, for messages: "the zsync control file URL".
    virtual std::string What() const = 0;
    // Named by the user (--zsync, --sha256): a source that cannot be used then stops the mend.
    virtual bool Given() const { return false; }
    // The target's size, when the source knows it before any answer; -1 when it does not.
    virtual int64_t DeclaredSize() const { return -1; }
    // Whether its size and its proof are the authority on the target (a control file: the whole
    // file is described block by block and proved by its digest), so that a longer local file is
    // cut to the target's size without --truncate.
    virtual bool SizeIsAuthority() const { return false; }
    // The whole-file digests it vouches for, hashed with the final file.
    virtual std::vector<TargetDigest> Digests() const { return {}; }
    // Places the target's bytes may also be fetched from, best first (a control file's URL: lines,
    // a metalink's mirrors); the job's own address comes first of all. The job fetches from its
    // own address today; the list is where mirrors go.
    virtual std::vector<Url> Places() const { return {}; }

    // Whether it finds the damage (false: it only proves, as a digest given beside a control file).
    virtual bool FindsDamage() const = 0;
    // Whether its recipe names every byte that differs (block checks, the full comparison), rather
    // than what probes saw (the sampling): the job then says each repaired stretch as it is written.
    virtual bool FindsEveryDifference() const = 0;
    // The recipe, once the job knows the server's size. May read the local file, probe the server
    // and hash the local file through work. Fails with an Exception a user reads.
    virtual Recipe Find(MendWork& work) = 0;
    // After the recipe was carried out (not in a dry run): a last look.
    virtual void AfterRepair(MendWork& /*work*/) {}

    // The unit fetched bytes are checked in (a block, a piece), counted from the target's first
    // byte: pieces fetched then start at a multiple of it and end at one or at the target's end.
    // 0: fetched bytes are not checked.
    virtual int64_t CheckUnit() const { return 0; }
    // The check of a fetched piece (whole units), or nothing. Called on the job's threads, several
    // at once.
    virtual std::unique_ptr<FetchedBytesCheck> CheckOf(const ByteRange& /*piece*/) const { return nullptr; }
    // Target ranges (whole units) whose fetched bytes, passing CheckOf, confirm that the source
    // describes the server's copy and not an earlier one of the same size; fetched and checked,
    // never written, before the source's digests are taken as proof. None: nothing to confirm.
    virtual std::vector<ByteRange> ConfirmRanges(MendWork& /*work*/) const { return {}; }

    // What it showed by itself, beyond its digests: probes that agree, every byte compared.
    virtual void Prove(MendProof& /*proof*/) const {}
};

// What an opener is given.
struct SourceContext {
    const MendOptions& Options;
    const Url& Address;  // the server's copy
    int64_t LocalSize = 0;
    // A source opened before finds the damage: one found beside the file is not looked for then
    // (a source the user named still is, for its proof, and a metalink beside the file, asked
    // ahead: FilesAskedAhead).
    bool FinderOpened = false;
    // A file published beside the server's copy, fetched whole; nothing when the server has none.
    // limit(start) is the most bytes a file beginning with start may hold; a longer one fails.
    std::function<std::optional<std::vector<uint8_t>>(
        const Url& where, const std::function<int64_t(std::span<const uint8_t> start)>& limit)>
        FetchPublished;
    std::function<void(const std::string& line)> Notice;
    // Said only when the user asks for more (JobEvents::Detail); may be empty.
    std::function<void(const std::string& line)> Detail;
    // The server's copy's size, asked of the server when first needed (over a connection of its own,
    // so it may be asked while FetchPublished fetches): what a published file's own words about
    // the copy are checked against.
    std::function<int64_t()> ServerSize;
    // What the server's first answer for its copy said of the file (its Link, Digest and
    // Repr-Digest lines); empty before any answer.
    std::function<CopyHead()> Head;
};

// Opens a source, or returns nothing when there is none to open. Fails (an Exception) only for a
// source the user named that cannot be used.
using SourceOpener = std::unique_ptr<SourceOfTruth> (*)(const SourceContext& context);

// The sources, best first (mend/source_list.cpp).
std::span<const SourceOpener> SourceOpeners();

// A file a source after the first looks for beside the server's copy whatever the sources before
// it find (a metalink beside a control file: it proves the result and gives mirrors). The job asks
// for it over another connection while the first source's file is fetched, so that looking for it
// costs no round trip; its opener's FetchPublished then takes that answer. Most: the bytes it may
// hold before the server's size is known (one longer is fetched again when its opener asks).
struct AskedAhead {
    Url Where;
    int64_t Most = 0;
};
// The files asked ahead for a mend of address with these options and a local file of localSize
// bytes (mend/source_list.cpp, from each source's own rule).
std::vector<AskedAhead> FilesAskedAhead(const MendOptions& options, const Url& address, int64_t localSize);

}  // namespace engine
