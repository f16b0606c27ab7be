// Publishing and its check: the files of each path, each read once for every hash, its outputs
// written whole beside it; or what is published beside each file read back and checked against it.
#include "engine/publish_job.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "engine/local/local_file.h"
#include "engine/local/whole_file_write.h"
#include "engine/mend/digest_list.h"
#include "engine/mend/metalink.h"
#include "engine/mend/zsync_control.h"
#include "engine/publish/file_hashes.h"
#include "engine/publish/metalink_writer.h"
#include "engine/publish/sums_writer.h"
#include "engine/publish/zsync_writer.h"
#include "rtl/os_folder.h"
#include "rtl/sysutils.h"

namespace engine {
namespace {

constexpr const char* kSums = "SHA256SUMS";
// A control file holds a few bytes a block, a metalink a hash a piece: one far larger than its
// file needs is not read.
int64_t LargestControlFile(int64_t size) { return (int64_t{1} << 20) + size / 4; }
int64_t LargestMetalink(int64_t size) { return (int64_t{4} << 20) + size / 64; }

// The files one path stands for: itself, or the files of a folder.
struct Group {
    std::string Folder;  // with its separator at the end; empty for a file in the current folder
    std::vector<std::string> Names;
    bool WholeFolder = false;
};

std::string NameOf(const std::string& path) { return os::SplitAtName(path).Name; }

// What publishing writes, and hidden files, are not published again.
bool PublishedBeside(const std::string& name) {
    const auto endsWith = [&name](std::string_view end) {
        return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    return name.empty() || name[0] == '.' || endsWith(".zsync") || endsWith(".meta4") ||
           name.rfind(kSums, 0) == 0;
}

std::vector<Group> GroupsOf(const std::vector<std::string>& paths) {
    std::vector<Group> groups;
    for (const std::string& path : paths) {
        bool folder = false;
        if (const int error = os::IsFolder(path, folder))
            throw ELocalFileError("cannot look at " + path, error, 0);
        Group group;
        if (!folder) {
            os::PathParts parts = os::SplitAtName(path);
            if (parts.Name.empty()) throw Exception(path + " is not a folder");
            group.Folder = std::move(parts.Folder);
            group.Names.push_back(std::move(parts.Name));
        } else {
            group.Folder = path.empty() || os::IsFolderSeparator(path.back()) ? path : path + "/";
            group.WholeFolder = true;
            std::vector<std::string> names;
            if (const int error = os::ListFiles(path, names))
                throw ELocalFileError("cannot list the folder " + path, error, 0);
            for (std::string& name : names)
                if (!PublishedBeside(name)) group.Names.push_back(std::move(name));
            // In byte order, as sha256sum * lists them in the C locale.
            std::sort(group.Names.begin(), group.Names.end());
        }
        groups.push_back(std::move(group));
    }
    return groups;
}

// Hashing takes a thread for each core.
int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

PublishedFile PublishFile(const std::string& path, const PublishOptions& options,
                          const PublishEvents& events) {
    if (events.Starting) events.Starting(path);
    const LocalFile file(path, LocalFile::Access::Read);
    const int64_t size = file.Size();
    const int64_t blockSize = options.BlockSize > 0 ? options.BlockSize : ZsyncmakeBlockSize(size);
    const ZsyncLengths lengths = ZsyncmakeLengths(size, blockSize, options.Strong);
    const bool legacy = options.Strong == digest::Algorithm::Md4;

    HashPlan plan;
    plan.Whole = {digest::Algorithm::Sha256};
    if (legacy) plan.Whole.push_back(digest::Algorithm::Sha1);
    plan.BlockSize = blockSize;
    plan.Strong = options.Strong;
    plan.RsumBytes = lengths.RsumBytes;
    plan.StrongBytes = lengths.StrongBytes;
    plan.PieceSize = options.PieceSize;
    plan.PieceAlgorithm = digest::Algorithm::Sha256;
    FileHashes hashes = HashFile(file, size, plan, Cores(), events.Job.Progress);

    const std::string name = NameOf(path);
    PublishedFile published{path, size, hashes.Whole[0], {}};

    ZsyncHeaderFields zsync;
    zsync.Filename = name;
    zsync.Length = size;
    zsync.BlockSize = blockSize;
    zsync.Strong = options.Strong;
    zsync.Lengths = lengths;
    zsync.Urls.push_back(PercentEncodedName(name));
    for (const Url& base : options.Bases) zsync.Urls.push_back(AddressIn(base.Text(), name));
    zsync.Sha256 = hashes.Whole[0];
    if (legacy) zsync.Sha1 = hashes.Whole[1];
    std::string control = ZsyncControlHeader(zsync);
    control.append(hashes.BlockTable.begin(), hashes.BlockTable.end());
    WriteWholeFile(path + ".zsync", control);
    published.Written.push_back(path + ".zsync");

    MetalinkFields metalink;
    metalink.Name = name;
    metalink.Size = size;
    metalink.Sha256 = hashes.Whole[0];
    metalink.PieceSize = options.PieceSize;
    metalink.Pieces = std::move(hashes.Pieces);
    for (const Url& base : options.Bases) metalink.Urls.push_back(AddressIn(base.Text(), name));
    std::optional<std::string> document;
    try {
        document = MetalinkDocument(metalink);
    } catch (const Exception& error) {
        if (events.Job.Notice) events.Job.Notice("no metalink for " + path + ": " + error.Message());
    }
    if (document) {
        WriteWholeFile(path + ".meta4", *document);
        published.Written.push_back(path + ".meta4");
    }
    if (events.Published) events.Published(published);
    return published;
}

// A file published beside path, read whole; nothing when there is none. One larger than limit
// bytes is refused.
std::optional<std::vector<uint8_t>> ReadBeside(const std::string& path, int64_t limit) {
    bool exists = false;
    if (const int error = os::EntryExists(path, exists))
        throw ELocalFileError("cannot look at " + path, error, 0);
    if (!exists) return std::nullopt;
    const LocalFile file(path, LocalFile::Access::Read);
    const int64_t size = file.Size();
    if (size > limit)
        throw Exception(path + " holds " + IntToStr(size) + " bytes, more than it could need (" +
                        IntToStr(limit) + ")");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));  // short only where the file ends
    return bytes;
}

// The blocks whose records differ from the control file's: how many, and the first.
struct BlockDifference {
    int64_t Count = 0, First = -1;
};

BlockDifference CompareBlocks(const ZsyncControl& control, const std::vector<uint8_t>& table) {
    BlockDifference difference;
    const size_t rsumBytes = static_cast<size_t>(control.RsumBytes());
    const size_t record = rsumBytes + static_cast<size_t>(control.ChecksumBytes());
    for (int64_t block = 0; block < control.BlockCount(); ++block) {
        const uint8_t* found = table.data() + static_cast<size_t>(block) * record;
        uint32_t rsum = 0;
        for (size_t i = 0; i < rsumBytes; ++i) rsum = rsum << 8 | found[i];
        const std::span<const uint8_t> strong = control.ExpectedStrongPrefix(block);
        if (rsum == control.ExpectedRsum(block) &&
            std::equal(strong.begin(), strong.end(), found + rsumBytes))
            continue;
        if (difference.Count++ == 0) difference.First = block;
    }
    return difference;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& between) {
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) joined += (i == 0 ? "" : between) + parts[i];
    return joined;
}

std::string Counted(int64_t count, const char* one, const char* many) {
    return IntToStr(count) + " " + (count == 1 ? one : many);
}

PublishCheck CheckFile(const Group& group, const std::string& name, const PublishCheckEvents& events) {
    const std::string path = group.Folder + name;
    if (events.Starting) events.Starting(path);
    PublishCheck check{path, {}, {}};
    const LocalFile file(path, LocalFile::Access::Read);
    const int64_t size = file.Size();
    const auto stale = [&check](const std::string& what, const std::string& why) {
        check.Stale.push_back(what + ": " + why);
    };

    // The control file, read back; one that cannot be read is stale as it stands.
    const std::string zsyncPath = path + ".zsync";
    std::optional<ZsyncControl> control;
    if (const auto bytes = ReadBeside(zsyncPath, LargestControlFile(size))) {
        try {
            control.emplace(ZsyncControl::Parse(*bytes));
            if (control->Length() != size) {
                stale(NameOf(zsyncPath), "it describes " + Counted(control->Length(), "byte", "bytes") +
                                             ", the file holds " + IntToStr(size));
                control.reset();
            }
        } catch (const EZsyncControlError& error) {
            stale(NameOf(zsyncPath), error.Message());
        }
    }
    // The metalink's entry for the file, read back.
    const std::string metaPath = path + ".meta4";
    std::optional<MetalinkFile> entry;
    if (const auto bytes = ReadBeside(metaPath, LargestMetalink(size))) {
        try {
            const Metalink metalink = ParseMetalink(*bytes);
            if (const MetalinkFile* found = FindMetalinkFile(metalink, name)) {
                entry = *found;
                if (entry->Size >= 0 && entry->Size != size) {
                    stale(NameOf(metaPath), "it describes " + Counted(entry->Size, "byte", "bytes") +
                                                ", the file holds " + IntToStr(size));
                    entry.reset();
                }
            } else {
                stale(NameOf(metaPath), "it has no entry for " + name);
            }
        } catch (const EMetalinkError& error) {
            stale(NameOf(metaPath), error.Message());
        }
    }
    // The folder's list of digests, when it names the file (in a folder published whole it must).
    const std::string sumsPath = group.Folder + kSums;
    std::optional<digest::Digest> listed;
    if (const auto bytes = ReadBeside(sumsPath, int64_t{64} << 20)) {
        listed = FindListedDigest(ParseDigestList(*bytes, digest::Algorithm::Sha256), name);
        if (!listed && group.WholeFolder) stale(kSums, "it does not list " + name);
    }
    if (!control && !entry && !listed && check.Stale.empty()) {
        stale(name, "nothing is published beside it (" + NameOf(zsyncPath) + ", " + name + ".meta4 or " +
                        kSums + ")");
        if (events.Checked) events.Checked(check);
        return check;
    }

    HashPlan plan;
    const auto whole = [&plan](digest::Algorithm algorithm) {
        const auto at = std::find(plan.Whole.begin(), plan.Whole.end(), algorithm);
        if (at != plan.Whole.end()) return static_cast<size_t>(at - plan.Whole.begin());
        plan.Whole.push_back(algorithm);
        return plan.Whole.size() - 1;
    };
    if (listed) whole(digest::Algorithm::Sha256);
    if (control) {
        for (const ZsyncFileHash& hash : control->FileHashes()) whole(hash.Algorithm);
        plan.BlockSize = control->BlockSize();
        plan.Strong = control->StrongAlgorithm();
        plan.RsumBytes = control->RsumBytes();
        plan.StrongBytes = control->ChecksumBytes();
        if (plan.BlockSize > kMostHashedBlock) {
            stale(NameOf(zsyncPath), "its blocks of " + IntToStr(plan.BlockSize) +
                                         " bytes are larger than this "
                                         "program checks");
            control.reset();
            plan.BlockSize = 0;
        }
    }
    // The metalink's pieces: its SHA-256 ones when it has them, else the first of another kind.
    const MetalinkPieces* pieces = nullptr;
    if (entry) {
        for (const MetalinkHash& hash : entry->Hashes) whole(hash.Algorithm);
        pieces = entry->PiecesOf(digest::Algorithm::Sha256);
        if (pieces == nullptr && !entry->Pieces.empty()) pieces = &entry->Pieces.front();
        if (pieces != nullptr && pieces->Length > kMostHashedPiece) {
            stale(NameOf(metaPath), "its pieces of " + IntToStr(pieces->Length) +
                                        " bytes are larger than this "
                                        "program checks");
            entry.reset();
            pieces = nullptr;
        }
        if (pieces != nullptr) {
            plan.PieceSize = pieces->Length;
            plan.PieceAlgorithm = pieces->Algorithm;
        }
    }
    const FileHashes hashes = HashFile(file, size, plan, Cores(), events.Job.Progress);
    const auto found = [&](digest::Algorithm algorithm) { return hashes.Whole[whole(algorithm)]; };

    if (control) {
        std::vector<std::string> why;
        for (const ZsyncFileHash& hash : control->FileHashes())
            if (!(found(hash.Algorithm) == hash.Value))
                why.push_back(std::string("its ") + digest::AlgorithmName(hash.Algorithm) + " differs");
        const BlockDifference blocks = CompareBlocks(*control, hashes.BlockTable);
        if (blocks.Count > 0)
            why.push_back(Counted(blocks.Count, "block differs", "blocks differ") + " (the first at byte " +
                          IntToStr(control->BlockOffset(blocks.First)) + ")");
        if (why.empty())
            check.Matching.push_back(NameOf(zsyncPath));
        else
            stale(NameOf(zsyncPath), Joined(why, ", "));
    }
    if (entry) {
        std::vector<std::string> why;
        for (const MetalinkHash& hash : entry->Hashes)
            if (!(found(hash.Algorithm) == hash.Value))
                why.push_back(std::string("its ") + digest::AlgorithmName(hash.Algorithm) + " differs");
        int64_t differing = 0, first = -1;
        for (size_t i = 0; pieces != nullptr && i < pieces->Hashes.size(); ++i)
            if (i >= hashes.Pieces.size() || !(hashes.Pieces[i] == pieces->Hashes[i]))
                if (differing++ == 0) first = static_cast<int64_t>(i);
        if (differing > 0)
            why.push_back(Counted(differing, "piece differs", "pieces differ") + " (the first at byte " +
                          IntToStr(first * pieces->Length) + ")");
        if (why.empty())
            check.Matching.push_back(NameOf(metaPath));
        else
            stale(NameOf(metaPath), Joined(why, ", "));
    }
    if (listed) {
        if (found(digest::Algorithm::Sha256) == *listed)
            check.Matching.push_back(kSums);
        else
            stale(kSums, "its SHA-256 for " + name + " differs");
    }
    if (events.Checked) events.Checked(check);
    return check;
}

}  // namespace

void RunPublish(const std::vector<std::string>& paths, const PublishOptions& options,
                const PublishEvents& events) {
    for (const Group& group : GroupsOf(paths)) {
        std::string sums;
        for (const std::string& name : group.Names) {
            const PublishedFile published = PublishFile(group.Folder + name, options, events);
            sums += DigestListLine(published.Sha256, name);
        }
        if (!group.WholeFolder) continue;
        const std::string sumsPath = group.Folder + kSums;
        WriteWholeFile(sumsPath, sums);
        if (events.Published) events.Published(PublishedFile{sumsPath, -1, {}, {sumsPath}});
    }
}

bool RunPublishCheck(const std::vector<std::string>& paths, const PublishCheckEvents& events) {
    bool all = true;
    for (const Group& group : GroupsOf(paths))
        for (const std::string& name : group.Names) all = CheckFile(group, name, events).Matches() && all;
    return all;
}

}  // namespace engine
