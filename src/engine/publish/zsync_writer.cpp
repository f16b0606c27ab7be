// The zsync control file's header and the lengths of its table's records.
#include "engine/publish/zsync_writer.h"

#include <algorithm>
#include <cmath>

#include "rtl/text_encoding.h"

namespace engine {
namespace {

constexpr const char* kGenerator = "tessaly/" TESSALY_VERSION;

int CeilOf(double value) { return static_cast<int>(std::ceil(value)); }

}  // namespace

int64_t ZsyncmakeBlockSize(int64_t length) { return length < 100000000 ? 2048 : 4096; }

ZsyncLengths ZsyncmakeLengths(int64_t length, int64_t blockSize, digest::Algorithm strong) {
    ZsyncLengths lengths;
    const double size = static_cast<double>(std::max<int64_t>(length, 1));
    const double blocks = static_cast<double>(std::max<int64_t>(1, (length + blockSize - 1) / blockSize));
    lengths.SeqMatches = length > blockSize ? 2 : 1;
    lengths.RsumBytes = std::clamp(
        CeilOf((std::log2(size) + std::log2(static_cast<double>(blockSize)) - 8.6) / lengths.SeqMatches / 8),
        2, 4);
    if (strong != digest::Algorithm::Md4) {
        lengths.StrongBytes = static_cast<int>(digest::DigestSize(strong));
        return lengths;
    }
    lengths.StrongBytes =
        std::clamp(CeilOf((20 + std::log2(lengths.SeqMatches == 1 ? size : blocks)) / 8), 3, 16);
    return lengths;
}

std::string ZsyncControlHeader(const ZsyncHeaderFields& fields) {
    std::string header = std::string("zsync: ") + kGenerator + "\n";
    if (!fields.Filename.empty() && fields.Filename.find_first_of("\r\n/") == std::string::npos)
        header += "Filename: " + fields.Filename + "\n";
    header += "Blocksize: " + std::to_string(fields.BlockSize) + "\n";
    header += "Length: " + std::to_string(fields.Length) + "\n";
    header += "Hash-Lengths: " + std::to_string(fields.Lengths.SeqMatches) + "," +
              std::to_string(fields.Lengths.RsumBytes) + "," + std::to_string(fields.Lengths.StrongBytes) +
              "\n";
    for (const std::string& url : fields.Urls) header += "URL: " + url + "\n";
    if (fields.Sha1) {
        // zsync 0.6.2 refuses a header it does not know unless a Safe line before it lists it.
        header += "SHA-1: " + fields.Sha1->Hex() + "\n";
        header += "Safe: File-Hash\n";
    }
    if (fields.Strong != digest::Algorithm::Md4)
        header += std::string("Strong-Hash-Algorithm: ") + digest::AlgorithmName(fields.Strong) + "\n";
    header += "File-Hash: SHA-256:" + fields.Sha256.Hex() + "\n";
    return header + "\n";
}

std::string PercentEncodedName(const std::string& name) {
    std::string encoded;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += text_encoding::HexDigit(byte >> 4, true);
            encoded += text_encoding::HexDigit(byte & 15, true);
        }
    }
    return encoded;
}

std::string AddressIn(const std::string& base, const std::string& name) {
    return base + (!base.empty() && base.back() == '/' ? "" : "/") + PercentEncodedName(name);
}

}  // namespace engine
