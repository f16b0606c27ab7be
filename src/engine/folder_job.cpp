// The folder job: the list fetched or given, the shard taken, each name placed in the local folder,
// the files with a listed digest hashed on every core, and the rest mended a few at once, the
// connections of the job shared among them. Workers hand what they find to the calling thread,
// which says it.
#include "engine/folder_job.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "engine/fetch/job_connections.h"
#include "engine/fetch/published_file.h"
#include "engine/folder/file_address.h"
#include "engine/local/file_digest.h"
#include "engine/local/local_file.h"
#include "engine/local/local_folder.h"
#include "engine/mend/digest_list.h"
#include "engine/mend/metalink.h"
#include "rtl/exception.h"

namespace engine {
namespace {

// A list of files longer than this is no list of files.
constexpr int64_t kLargestFileList = 64 << 20;
// The lists a folder may publish, each with the algorithm of its digests, best first.
struct PublishedList {
    const char* Name;
    digest::Algorithm Algorithm;
};
constexpr PublishedList kPublishedLists[] = {{"SHA256SUMS", digest::Algorithm::Sha256},
                                             {"SHA512SUMS", digest::Algorithm::Sha512}};

FolderFile Named(const std::string& name) {
    FolderFile file;
    file.Name = name;
    return file;
}

// What a worker hands to the calling thread: a file's end, or a notice.
struct Handed {
    std::optional<FolderFile> File;
    std::string Notice;
};

class FolderRun {
public:
    FolderRun(const JobSettings& settings, const std::string& folder, const FolderOptions& options,
              const FolderEvents& events)
        : settings_(settings), options_(options), events_(events), folder_(folder) {}

    FolderSummary Run();

private:
    struct Work {
        ListedFile File;
        FolderPlace Place;
    };

    // The list the server publishes in the folder, or the one given (with the digests the server
    // publishes added to names that have none).
    FileList TakeList();
    std::optional<FileList> FetchPublishedList(RangeClient& client, bool quiet);
    // Whether a file's listed digests are all its local bytes' digests (then it needs nothing else).
    bool Hashed(const Work& work, FolderFile& file) const;
    // Whether the local file's digests are these.
    static bool DigestsMatch(const std::string& path, const std::vector<FileDigest>& digests);
    FolderFile Mend(const Work& work, int connections);
    void HashWorker();
    void MendWorker();
    // From any thread: handed to the calling thread.
    void Hand(Handed handed);
    void Deliver(const Handed& handed);
    void Notice(const std::string& line) {
        if (events_.Job.Notice) events_.Job.Notice(line);
    }

    const JobSettings& settings_;
    const FolderOptions& options_;
    const FolderEvents& events_;
    LocalFolder folder_;
    FolderSummary summary_;
    std::vector<Work> work_;

    std::mutex mutex_;
    std::condition_variable handedOn_;   // the calling thread: something was handed
    std::condition_variable workReady_;  // the mend workers: a file or a connection is free
    std::deque<Handed> handed_;
    std::vector<size_t> toHash_;
    size_t nextToHash_ = 0;
    int hashersLeft_ = 0;
    std::deque<size_t> toMend_;
    int freeConnections_ = 0;
    int64_t ended_ = 0;  // files handed at their end
};

FolderSummary FolderRun::Run() {
    if (!IsFolderAddress(settings_.Address))
        throw Exception(settings_.Address.Text() + " is not the address of a folder: its path must end in /");
    const FileList list = TakeList();
    summary_.Listed = static_cast<int64_t>(list.Files.size());
    if (!options_.Mend.DryRun) folder_.Make();

    std::vector<FolderFile> ended;  // said before any worker starts
    for (ListedFile& file : FilesOfShard(list, options_.Part)) {
        FolderFile now = Named(file.Name);
        Work work{std::move(file), {}};
        if (work.File.Refusal.empty()) work.Place = folder_.Place(work.File.Name);
        // A file not here is built beside its place first: that place must not lead out either.
        if (work.File.Refusal.empty() && work.Place.Refusal.empty() && !work.Place.Exists &&
            !options_.Mend.DryRun) {
            const FolderPlace part = folder_.Place(PartFilePath(work.File.Name));
            if (!part.Refusal.empty())
                work.Place.Refusal =
                    "the file it is built in, " + PartFilePath(work.File.Name) + ": " + part.Refusal;
        }
        const std::string& refusal = work.File.Refusal.empty() ? work.Place.Refusal : work.File.Refusal;
        if (!refusal.empty()) {
            now.Outcome = FolderOutcome::Refused;
            now.Why = refusal;
        } else if (!work.File.Conflict.empty()) {
            now.Why = work.File.Conflict;
        } else if (!work.Place.Exists && options_.Mend.DryRun) {
            now.Outcome = FolderOutcome::Missing;
        } else {
            const size_t index = work_.size();
            work_.push_back(std::move(work));
            const bool hashFirst =
                work_.back().Place.Exists && !work_.back().File.Digests.empty() && !options_.Mend.Full;
            (hashFirst ? toHash_.push_back(index) : toMend_.push_back(index));
            continue;
        }
        ended.push_back(std::move(now));
    }
    summary_.Files = static_cast<int64_t>(ended.size() + work_.size());
    if (events_.Job.Progress) events_.Job.Progress(0, summary_.Files);
    for (const FolderFile& file : ended) Deliver(Handed{file, ""});

    // Hashing is local: a thread per core. A mend holds one connection at least.
    const int hashers =
        static_cast<int>(std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), toHash_.size()));
    const int menders =
        static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(1, settings_.Jobs)), work_.size()));
    hashersLeft_ = hashers;
    freeConnections_ = std::max(1, settings_.Jobs);
    std::vector<std::thread> threads;
    for (int i = 0; i < hashers; ++i) threads.emplace_back([this] { HashWorker(); });
    for (int i = 0; i < menders; ++i) threads.emplace_back([this] { MendWorker(); });

    // What the workers hand on is said here, on the calling thread, until every file has ended. A
    // caller's event that fails stops the saying, not the workers, which end their files first.
    std::exception_ptr failure;
    for (;;) {
        std::deque<Handed> now;
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            handedOn_.wait(lock,
                           [&] { return !handed_.empty() || ended_ == static_cast<int64_t>(work_.size()); });
            now.swap(handed_);
            done = ended_ == static_cast<int64_t>(work_.size());
        }
        for (const Handed& handed : now) {
            if (failure) break;
            try {
                Deliver(handed);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (done) break;
    }
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
    return summary_;
}

FileList FolderRun::TakeList() {
    JobSettings listing = settings_;
    listing.Jobs = 1;
    JobConnections connections(listing, events_.Job);
    std::optional<FileList> list;
    if (options_.ListAt) {
        const auto bytes = FetchPublished(connections.Client(0), *options_.ListAt, kLargestFileList);
        if (!bytes) throw Exception("the server has no list of files at " + options_.ListAt->Text());
        list = ReadFileList(*bytes);
        if (list->Files.empty())
            throw Exception("the list of files " + options_.ListAt->Text() + " names no file");
        summary_.ListFrom = options_.ListAt->Text();
        Notice("using the list of files " + summary_.ListFrom + ": " + std::to_string(list->Files.size()) +
               (list->Files.size() == 1 ? " file" : " files"));
    } else if (!options_.ListPath.empty()) {
        list = ReadListFile(options_.ListPath);
        summary_.ListFrom = options_.ListPath;
    }
    if (options_.ListAt || !options_.ListPath.empty()) {
        const bool bare = std::any_of(list->Files.begin(), list->Files.end(),
                                      [](const ListedFile& file) { return file.Digests.empty(); });
        if (bare) {
            if (const std::optional<FileList> published = FetchPublishedList(connections.Client(0), true))
                AddDigests(*list, *published);
        }
    } else {
        list = FetchPublishedList(connections.Client(0), false);
        if (!list)
            throw ENoFileList("the server publishes no list of the files in " + settings_.Address.Text() +
                              " (a SHA256SUMS)");
    }
    connections.DeliverNotices();
    summary_.BytesFetched += connections.BytesFetched();
    return *list;
}

std::optional<FileList> FolderRun::FetchPublishedList(RangeClient& client, bool quiet) {
    for (const PublishedList& published : kPublishedLists) {
        const Url where = BesideUrl(settings_.Address, published.Name);
        const auto bytes = FetchPublished(client, where, kLargestFileList);
        if (!bytes) continue;
        FileList list = FilesOfDigestList(ParseDigestList(*bytes, published.Algorithm), published.Algorithm);
        if (list.Files.empty()) {
            if (quiet) continue;
            throw Exception("the list of files " + where.Text() + " names no file");
        }
        if (!quiet) {
            summary_.ListFrom = where.Text();
            Notice("using the list of files " + where.Text() + ": " + std::to_string(list.Files.size()) +
                   (list.Files.size() == 1 ? " file" : " files"));
        } else {
            Notice("using the digests of " + where.Text());
        }
        return list;
    }
    return std::nullopt;
}

bool FolderRun::DigestsMatch(const std::string& path, const std::vector<FileDigest>& digests) {
    LocalFile local(path, LocalFile::Access::Read);
    std::vector<digest::Algorithm> algorithms;
    for (const FileDigest& digest : digests) algorithms.push_back(digest.Algorithm);
    const std::vector<digest::Digest> found = HashLocalFile(local, local.Size(), algorithms, nullptr);
    local.Close();
    for (size_t i = 0; i < found.size(); ++i)
        if (!(found[i] == digests[i].Value)) return false;
    return true;
}

bool FolderRun::Hashed(const Work& work, FolderFile& file) const {
    // A file of another size than the list says needs no hash to be known to differ.
    if (work.File.Size >= 0) {
        LocalFile local(work.Place.Path, LocalFile::Access::Read);
        const int64_t size = local.Size();
        local.Close();
        if (size != work.File.Size) return false;
    }
    if (!DigestsMatch(work.Place.Path, work.File.Digests)) return false;
    file.Outcome = FolderOutcome::Verified;
    file.Proven = true;
    return true;
}

FolderFile FolderRun::Mend(const Work& work, int connections) {
    FolderFile file = Named(work.File.Name);
    JobSettings settings = settings_;
    settings.Address = FileInFolder(settings_.Address, work.File.Name);
    settings.Jobs = connections;
    MendOptions options = options_.Mend;
    // A metalink's entry is the mend's to prove the file with (and to find the damage by its
    // pieces). Of another list's digests the mend proves with a SHA-256; the others are checked
    // here after it.
    std::vector<FileDigest> rest;
    if (work.File.Entry) {
        options.Metalink = GivenMetalink{options_.ListAt, options_.ListPath, work.File.Entry};
    } else {
        for (const FileDigest& digest : work.File.Digests) {
            if (digest.Algorithm == digest::Algorithm::Sha256)
                options.Sha256 = digest.Value;
            else
                rest.push_back(digest);
        }
    }
    const auto restNames = [&rest] {
        std::string text;
        for (const FileDigest& digest : rest)
            text += (text.empty() ? "" : " and ") + std::string(digest::AlgorithmName(digest.Algorithm));
        return text;
    };
    const auto notice = [&](const std::string& line) {
        Hand(Handed{std::nullopt, work.File.Name + ": " + line});
    };
    MendEvents events;
    events.Job.Notice = notice;
    events.Stretch = [&](const MendStretch& stretch) { file.Stretches.push_back(stretch); };
    const bool missing = !work.Place.Exists;
    try {
        // A file not here is built as a new file beside its place, in the folders on the way.
        if (missing) folder_.MakeFoldersTo(work.File.Name);
        MendResult result = RunMend(settings, work.Place.Path, options, events);
        file.BytesFetched = result.BytesFetched;
        int64_t repaired = result.Repaired;
        bool restDiffers = false;
        // A mend that found damage or a difference has said what it is; one that found none is
        // proved (or not) by the digests it could not use.
        if (!rest.empty() &&
            (result.Verdict == MendVerdict::Verified || result.Verdict == MendVerdict::Sampled)) {
            bool matches = DigestsMatch(work.Place.Path, rest);
            // What sampling could not find, the comparison of every byte does.
            if (!matches && !options.DryRun && !result.EveryByteCompared) {
                notice("the " + restNames() +
                       " still differs after the mend: comparing every byte with the server's copy");
                options.Full = true;
                result = RunMend(settings, work.Place.Path, options, events);
                file.BytesFetched += result.BytesFetched;
                repaired += result.Repaired;
                matches = DigestsMatch(work.Place.Path, rest);
            }
            restDiffers = !matches;
            if (restDiffers)
                file.Why = "the " + restNames() + (rest.size() == 1 ? " does not match" : " do not match");
        }
        file.Mend = result;
        switch (result.Verdict) {
            case MendVerdict::Verified:
            case MendVerdict::Compared:
            case MendVerdict::Sampled:
                if (restDiffers) {
                    file.Outcome = options.DryRun ? FolderOutcome::Damaged : FolderOutcome::Differs;
                    break;
                }
                file.Proven = result.Verdict == MendVerdict::Verified || !rest.empty();
                file.Outcome = missing                                   ? FolderOutcome::Downloaded
                               : repaired > 0                            ? FolderOutcome::Mended
                               : file.Proven                             ? FolderOutcome::Verified
                               : result.Verdict == MendVerdict::Compared ? FolderOutcome::Compared
                                                                         : FolderOutcome::Sampled;
                break;
            case MendVerdict::Damaged: file.Outcome = FolderOutcome::Damaged; break;
            case MendVerdict::Differs: file.Outcome = FolderOutcome::Differs; break;
        }
        return file;
    } catch (const std::exception& e) {
        file.Why = FailureWords(e);
    }
    file.Outcome = FolderOutcome::Failed;
    return file;
}

void FolderRun::HashWorker() {
    for (;;) {
        size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (nextToHash_ == toHash_.size()) break;
            index = toHash_[nextToHash_++];
        }
        const Work& work = work_[index];
        FolderFile file = Named(work.File.Name);
        bool whole = false;
        try {
            whole = Hashed(work, file);
        } catch (const std::exception& e) {
            file.Why = FailureWords(e);
        }
        if (!file.Why.empty()) {
            Hand(Handed{file, ""});
            continue;
        }
        if (whole) {
            Hand(Handed{file, ""});
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        toMend_.push_back(index);
        workReady_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --hashersLeft_;
    workReady_.notify_all();
}

void FolderRun::MendWorker() {
    for (;;) {
        size_t index = 0;
        int connections = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [&] {
                return (!toMend_.empty() && freeConnections_ > 0) || (toMend_.empty() && hashersLeft_ == 0);
            });
            if (toMend_.empty()) return;
            index = toMend_.front();
            toMend_.pop_front();
            // The free connections shared with the files waiting behind this one, one at least.
            connections = std::max(1, freeConnections_ / static_cast<int>(toMend_.size() + 1));
            freeConnections_ -= connections;
        }
        FolderFile file = Mend(work_[index], connections);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            freeConnections_ += connections;
            workReady_.notify_all();
        }
        Hand(Handed{std::move(file), ""});
    }
}

void FolderRun::Hand(Handed handed) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (handed.File) ++ended_;
    handed_.push_back(std::move(handed));
    handedOn_.notify_one();
}

void FolderRun::Deliver(const Handed& handed) {
    if (!handed.File) {
        Notice(handed.Notice);
        return;
    }
    const FolderFile& file = *handed.File;
    ++summary_.Counts[static_cast<size_t>(file.Outcome)];
    const bool good = file.Outcome == FolderOutcome::Sampled || file.Outcome == FolderOutcome::Compared ||
                      file.Outcome == FolderOutcome::Mended || file.Outcome == FolderOutcome::Downloaded ||
                      file.Outcome == FolderOutcome::Verified;
    if (good && !file.Proven) ++summary_.Unproven;
    summary_.BytesFetched += file.BytesFetched;
    if (events_.File) events_.File(file);
    int64_t done = 0;
    for (const int64_t count : summary_.Counts) done += count;
    if (events_.Job.Progress) events_.Job.Progress(done, summary_.Files);
}

}  // namespace

FileList ReadListFile(const std::string& path) {
    LocalFile local(path, LocalFile::Access::Read);
    const int64_t size = local.Size();
    if (size > kLargestFileList)
        throw Exception("the list of files " + path + " holds " + std::to_string(size) +
                        " bytes, more than " + std::to_string(kLargestFileList) + ": it is no list of files");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    bytes.resize(local.ReadAt(0, bytes.data(), bytes.size()));
    local.Close();
    FileList list = ReadFileList(bytes);
    if (list.Files.empty()) throw Exception("the list of files " + path + " names no file");
    return list;
}

FolderSummary RunFolder(const JobSettings& settings, const std::string& folder, const FolderOptions& options,
                        const FolderEvents& events) {
    FolderRun run(settings, folder, options, events);
    return run.Run();
}

}  // namespace engine
