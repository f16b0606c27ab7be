// Publishing: what a server puts beside its files so that every client can mend a copy with the
// fewest bytes (a zsync control file, a metalink, and for a folder a SHA256SUMS), made from one
// read of each file; and the check that what is published still matches the files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "digest/digest.h"
#include "engine/http/url.h"
#include "engine/job_settings.h"

namespace engine {
struct PublishOptions {
    // The zsync blocks' strong hash: MD4 makes the form zsync 0.6.2 reads (with the SHA-1 header,
    // and File-Hash listed in Safe); another (SHA-224) the newer form, kept whole.
    digest::Algorithm Strong = digest::Algorithm::Md4;
    int64_t BlockSize = 0;                 // 0: as zsyncmake chooses for each file's size
    int64_t PieceSize = int64_t{1} << 20;  // the metalink's SHA-256 pieces
    std::vector<Url> Bases;                // --url: folders the files are also served from, best first
};

// The sizes publishing takes: block sizes are powers of two in this range, pieces any size in it.
constexpr int64_t kSmallestPublishedBlock = 256;
constexpr int64_t kLargestPublishedBlock = int64_t{16} << 20;
constexpr int64_t kSmallestPiece = 1024;
constexpr int64_t kLargestPiece = int64_t{64} << 20;

struct PublishedFile {
    std::string Path;  // the data file
    int64_t Size = 0;
    digest::Digest Sha256;
    std::vector<std::string> Written;  // what was written beside it, in order
};

struct PublishEvents {
    JobEvents Job;  // progress (the bytes of the file being read), notices
    // A file is about to be read.
    std::function<void(const std::string& path)> Starting;
    // A file whose outputs are in place; a folder's SHA256SUMS comes as one more (Size -1).
    std::function<void(const PublishedFile& file)> Published;
};

// Publishes each path: a file, or a folder (each file in it, not in its folders, but hidden files
// and what publishing writes, then the folder's SHA256SUMS). The data files are only read. Each
// output is written beside its file and renamed into place. Fails (an Exception a user reads) at
// the first file that cannot be read or output that cannot be written; what was published before
// stays.
void RunPublish(const std::vector<std::string>& paths, const PublishOptions& options,
                const PublishEvents& events);

// What publish --check found for one file.
struct PublishCheck {
    std::string Path;
    std::vector<std::string> Matching;  // the metadata that still matches ("big.iso.zsync")
    // Each stale piece of metadata and why: "big.iso.zsync: 3 blocks differ (the first at byte
    // 8192)". Nothing published beside a file is said here too.
    std::vector<std::string> Stale;
    bool Matches() const { return Stale.empty(); }
};

struct PublishCheckEvents {
    JobEvents Job;
    std::function<void(const std::string& path)> Starting;
    std::function<void(const PublishCheck& check)> Checked;
};

// Reads what is published beside each path (file or folder, as RunPublish takes them) and checks
// it against the file in one read: the size, every whole-file digest, every block and piece. Each
// file's result is told as it is known; returns whether all still match.
bool RunPublishCheck(const std::vector<std::string>& paths, const PublishCheckEvents& events);

}  // namespace engine
