// Writing zsync control files: the block size and checksum lengths zsyncmake 0.6.2 chooses, and
// the header, in the form zsync 0.6.2 reads (MD4 blocks, the SHA-1 header, File-Hash listed in
// Safe so that 0.6.2 passes over it) or in the newer form of zsync's published control-file
// format (another strong hash named by Strong-Hash-Algorithm and kept whole, File-Hash alone).
// The table that follows is the block records of engine/publish/file_hashes.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "digest/digest.h"

namespace engine {
struct ZsyncLengths {
    int SeqMatches = 1, RsumBytes = 4, StrongBytes = 16;
};

// 2048 bytes for a file under 10^8 bytes, 4096 from there, as zsyncmake 0.6.2 chooses.
int64_t ZsyncmakeBlockSize(int64_t length);
// The lengths zsyncmake 0.6.2 writes for MD4 blocks of a file, measured from the control files it
// makes (tests/engine/publish/test_zsync_writer.cpp checks them against it): 2 sequential
// matches when the file has more than one block; rolling checksum bytes enough for the file's
// size and block size; MD4 bytes enough for the number of blocks (for one block, the file's size).
// With another strong hash the lengths are the same but the strong hash is kept whole, as the
// newer form asks, so that no collision of a shortened hash can be made on purpose.
ZsyncLengths ZsyncmakeLengths(int64_t length, int64_t blockSize, digest::Algorithm strong);

struct ZsyncHeaderFields {
    std::string Filename;  // left out when it cannot stand in a header line
    int64_t Length = 0;
    int64_t BlockSize = 2048;
    digest::Algorithm Strong = digest::Algorithm::Md4;
    ZsyncLengths Lengths;
    std::vector<std::string> Urls;  // in order; relative ones are read against the control file's own
    digest::Digest Sha256;
    std::optional<digest::Digest> Sha1;  // the SHA-1 header, for MD4 blocks (zsync 0.6.2 requires it)
};

// The header, up to and with the empty line that ends it.
std::string ZsyncControlHeader(const ZsyncHeaderFields& fields);

// The name as a relative URL: every byte but letters, digits and "-._~" percent-encoded.
std::string PercentEncodedName(const std::string& name);
// name's address below base, a folder ("http://mirror/isos" or ".../isos/").
std::string AddressIn(const std::string& base, const std::string& name);

}  // namespace engine
