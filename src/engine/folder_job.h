// The folder: every file a list names, below a folder URL and a local folder, made equal to the
// server's copy (or, in a dry run, checked), and an outcome for each. The list is what the server
// publishes in the folder (a SHA256SUMS) or one the caller gives. A file whose listed digest its
// local bytes match costs only that hash, made on every core; the others are mended, each with the
// best source it has (its own control file, the list's digest, sampling), as RunMend does for one
// file, several files at once under one budget of connections; a file missing here is fetched.
// Names that would lead out of the local folder are refused and their files never touched.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/folder/file_list.h"
#include "engine/job_settings.h"
#include "engine/mend_job.h"

namespace engine {
struct FolderOptions {
    MendOptions Mend;  // what each file's mend does (its Sha256 is the list's); DryRun writes nothing
    // The list of the files (--list: sha256sum's format, a metalink, or names), at an address or in
    // a local file; neither: what the server publishes in the folder.
    std::optional<Url> ListAt;
    std::string ListPath;
    Shard Part;  // the share of the list this job takes
};

enum class FolderOutcome {
    Verified,    // already the server's copy: a digest matches, or every byte was compared
    Sampled,     // nothing published proves it; every probe agrees, and nothing was written
    Compared,    // every byte agrees, but the server's copy has no validator to hold it still
    Mended,      // stretches were written (or cut); verified or sampled after
    Downloaded,  // it was missing and was fetched
    Differs,     // it still differs (a longer file left alone, a digest that does not match)
    Damaged,     // a dry run found damage
    Missing,     // a dry run found no local file
    Failed,      // the file could not be mended or checked
    Refused,     // its name would lead out of the folder: skipped
};
constexpr size_t kFolderOutcomes = 10;

struct FolderFile {
    std::string Name;  // as listed below the folder
    FolderOutcome Outcome = FolderOutcome::Failed;
    bool Proven = false;                 // a digest matched or every byte was compared (not sampling alone)
    std::string Why;                     // Failed, Refused: the reason, as a user reads it
    std::optional<MendResult> Mend;      // when a mend ran to its end
    std::vector<MendStretch> Stretches;  // repaired (or found) by its mend
    int64_t BytesFetched = 0;
};

struct FolderSummary {
    std::string ListFrom;                           // where the list came from (an address), empty when given
    int64_t Listed = 0;                             // files of the whole list
    int64_t Files = 0;                              // of this job's shard
    std::array<int64_t, kFolderOutcomes> Counts{};  // files per outcome, by FolderOutcome
    int64_t Unproven = 0;  // files sampled, mended or downloaded that nothing published proves
    int64_t BytesFetched = 0;

    int64_t Count(FolderOutcome outcome) const { return Counts[static_cast<size_t>(outcome)]; }
};

// The server publishes no list of the files in the folder.
class ENoFileList : public Exception {
    using Exception::Exception;
};

struct FolderEvents {
    JobEvents Job;  // progress in files; notices, each of a file's starting with its name
    std::function<void(const FolderFile& file)> File;  // each file as it ends, in the order they end
};

// The list of files in the local file at path (--list): sha256sum's or sha512sum's format, a
// metalink, or plain names. Fails when it cannot be read, is larger than a list of files can be, is
// a metalink that cannot be read, or names no file.
FileList ReadListFile(const std::string& path);

// Runs the folder job for settings.Address, a folder's address (its path ends in '/'), and the
// local folder at path, made when it is not there (not in a dry run). Fails when there is no list
// (ENoFileList) or it cannot be fetched or read, or the folder cannot be made; a file's failure is
// that file's outcome. The events come on the calling thread.
FolderSummary RunFolder(const JobSettings& settings, const std::string& folder, const FolderOptions& options,
                        const FolderEvents& events);

}  // namespace engine
