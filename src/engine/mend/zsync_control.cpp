// Reads a zsync control file from memory and checks blocks against its table.
#include "engine/mend/zsync_control.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string_view>

namespace engine {
namespace {

// Parse walks the header line by line into a Header of raw strings, then checks those values in an
// order of its own, so that headers may stand in any order after the first line, and copies the
// rest of the bytes as the block table. Whatever it cannot accept ends in Refuse; what it can do
// without becomes a line in Ignored. A ZsyncBlockCheck then takes one block at a time through
// Start, Update as often as needed, and Matches, which sets the rolling and strong checksums of
// the bytes fed against that block's record. The caller's hasher is shared from one check to the
// next, so each check has to leave it finished.
constexpr std::string_view kPrefix = "zsync control file: ";

// Being noreturn, it lets callers test an optional, refuse, and use its value on the next line
// without an else.
[[noreturn]] void Refuse(const std::string& problem) {
    throw EZsyncControlError(std::string(kPrefix) + problem);
}

// A value shown in a message: quoted, cut short, with bytes outside printable ASCII as '?'.
std::string Shown(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string shown = "\"";
    // Works whether char is signed or not: a byte from 0x80 up is either negative, so below 0x20,
    // or above 0x7e, and becomes '?' both ways. Line breaks and control bytes from the file thus
    // stay out of the message.
    for (size_t i = 0; i < text.size() && i < kShown; ++i)
        shown += (text[i] >= 0x20 && text[i] < 0x7f) ? text[i] : '?';
    if (text.size() > kShown) shown += "...";
    return shown + "\"";
}

// Unsigned decimal digits only, at most max.
std::optional<int64_t> Decimal(std::string_view text, int64_t max) {
    // An empty text is no number, rather than 0: a header with a key and no value must not pass as
    // a zero.
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, so value * 10 + digit neither passes max nor overflows even
        // when max is the largest int64_t. With max 99 and value 9, the digit 9 gives (99 - 9) /
        // 10 = 9 and is taken, making 99; a third digit finds 99 > 9 and is refused.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Returns a view into the same text, so it lives no longer than that text does. A text of blanks
// alone comes back empty.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && Blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && Blank(text.back())) text.remove_suffix(1);
    return text;
}

struct HashLengths {
    int SeqMatches, RsumBytes, ChecksumBytes;
};

// Three numbers; their ranges are checked once the strong hash is known.
HashLengths ParseHashLengths(std::string_view value) {
    std::array<int64_t, 3> numbers{};
    std::string_view rest = value;
    for (size_t i = 0; i < numbers.size(); ++i) {
        // The last number takes all that is left instead of stopping at a comma, so a fourth
        // number fails: "1,2,3,4" leaves "3,4", which Decimal refuses for its comma. Blanks around
        // the commas are refused the same way.
        const size_t comma = i + 1 < numbers.size() ? rest.find(',') : std::string_view::npos;
        const std::optional<int64_t> number = Decimal(rest.substr(0, comma), 99);
        if (!number || (comma == std::string_view::npos && i + 1 < numbers.size()))
            Refuse("Hash-Lengths " + Shown(value) + " is not three numbers separated by commas");
        numbers[i] = *number;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return {static_cast<int>(numbers[0]), static_cast<int>(numbers[1]), static_cast<int>(numbers[2])};
}

// The upper limit of the checksum bytes depends on the strong hash, so this can run only once the
// Strong-Hash-Algorithm header has been settled. The limits keep the rolling checksum within the
// 32 bits ExpectedRsum builds, and the stored prefix within the digest Matches compares it with.
void CheckHashLengths(const HashLengths& lengths, std::string_view value, digest::Algorithm strong) {
    const int most = static_cast<int>(digest::DigestSize(strong));
    if (lengths.SeqMatches < 1 || lengths.SeqMatches > 2 || lengths.RsumBytes < 1 || lengths.RsumBytes > 4 ||
        lengths.ChecksumBytes < 1 || lengths.ChecksumBytes > most)
        Refuse("Hash-Lengths " + Shown(value) +
               " is outside 1-2 sequential matches, 1-4 rolling checksum bytes and 1-" +
               std::to_string(most) + " " + digest::AlgorithmName(strong) + " bytes");
}

// The digests that may prove a file, in the order of preference: SHA-256 first, which is strong
// and the fastest of them here. MD4 and MD5 prove nothing, since their collisions are made at will.
constexpr digest::Algorithm kProofs[] = {digest::Algorithm::Sha256, digest::Algorithm::Sha512,
                                         digest::Algorithm::Sha224, digest::Algorithm::Sha1};

bool CanProve(digest::Algorithm algorithm) {
    return std::find(std::begin(kProofs), std::end(kProofs), algorithm) != std::end(kProofs);
}

// The size is compared as well as the digits, since well-formed hex of another digest's length
// would otherwise be taken as this algorithm's value.
digest::Digest ParseHex(std::string_view field, std::string_view hex, digest::Algorithm algorithm) {
    const std::optional<digest::Digest> value = digest::Digest::FromHex(hex);
    const size_t size = digest::DigestSize(algorithm);
    if (!value || value->Size() != size)
        Refuse(std::string(field) + " " + Shown(hex) + " is not " + std::to_string(2 * size) +
               " hexadecimal digits (a " + digest::AlgorithmName(algorithm) + ")");
    return *value;
}

// The headers the reader acts on, each allowed once (URL may repeat, File-Hash once per algorithm).
struct Header {
    // Optional, so that a header which is absent differs from one given with an empty value: the
    // second still counts as given when Keep looks for a repeat.
    std::optional<std::string> Version, Filename, MTime, Blocksize, Length, HashLengths, Sha1, StrongHash,
        Safe, ZUrl, ZMap2;
    std::vector<std::string> Urls;
    std::vector<ZsyncFileHash> FileHashes;
    std::vector<std::string> Ignored;
    std::vector<std::string> UnknownKeys;
};

// Headers it does not know are named at most this many times; the rest are counted.
constexpr size_t kMostUnknownNamed = 16;

void Keep(std::optional<std::string>& field, std::string_view key, std::string_view value) {
    if (field) Refuse("the " + std::string(key) + " header is given twice");
    field = std::string(value);
}

void TakeFileHash(Header& header, std::string_view value) {
    const size_t colon = value.find(':');
    if (colon == std::string_view::npos)
        Refuse("File-Hash " + Shown(value) + " is not \"ALGORITHM:hex\" (for example SHA-256:...)");
    const std::string_view name = value.substr(0, colon);
    const std::optional<digest::Algorithm> algorithm = digest::AlgorithmNamed(name);
    // An algorithm that cannot prove the file is passed over before its hex is read, so a
    // malformed MD5 value does not refuse the control file. If no other digest is given, Parse
    // refuses it later.
    if (!algorithm || !CanProve(*algorithm)) {
        header.Ignored.push_back("File-Hash " + Shown(name) + " was ignored: " +
                                 (algorithm ? "its collisions can be made at will, so it proves nothing"
                                            : "this program does not know that digest"));
        return;
    }
    const digest::Digest digest = ParseHex("File-Hash", value.substr(colon + 1), *algorithm);
    // A second digest of the same algorithm is refused even when its value is the same.
    for (const ZsyncFileHash& known : header.FileHashes)
        if (known.Algorithm == *algorithm)
            Refuse(std::string("File-Hash ") + digest::AlgorithmName(*algorithm) + " is given twice");
    header.FileHashes.push_back({*algorithm, digest});
}

void TakeUnknown(Header& header, std::string_view key) {
    // A key seen before adds nothing, so the count holds distinct keys. With 20 of them, the first
    // 16 are named here and Parse adds one line for the other 4.
    if (std::find(header.UnknownKeys.begin(), header.UnknownKeys.end(), key) != header.UnknownKeys.end())
        return;
    header.UnknownKeys.emplace_back(key);
    if (header.UnknownKeys.size() <= kMostUnknownNamed)
        header.Ignored.push_back("the header " + Shown(key) + " was ignored: this program does not know it");
}

void TakeHeaderLine(Header& header, std::string_view line, size_t number) {
    // Split at the first colon only, so a URL value keeps the colon after its scheme. The key is
    // not trimmed and its case counts: " Length" or "length" is an unknown header.
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        Refuse("header line " + std::to_string(number) + " " + Shown(line) + " is not \"Key: value\"" +
               (number == 1 ? " (this is not a zsync control file)" : ""));
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = Trimmed(line.substr(colon + 1));
    // Insisting on the zsync header first turns away a wrong file, such as a web page, at its
    // first line with a message that says so.
    if (number == 1 && key != "zsync")
        Refuse("the first line " + Shown(line) +
               " is not the zsync header (this is not a zsync control file)");
    if (key == "zsync")
        Keep(header.Version, key, value);
    else if (key == "Filename")
        Keep(header.Filename, key, value);
    else if (key == "MTime")
        Keep(header.MTime, key, value);
    else if (key == "Blocksize")
        Keep(header.Blocksize, key, value);
    else if (key == "Length")
        Keep(header.Length, key, value);
    else if (key == "Hash-Lengths")
        Keep(header.HashLengths, key, value);
    else if (key == "Strong-Hash-Algorithm")
        Keep(header.StrongHash, key, value);
    else if (key == "SHA-1")
        Keep(header.Sha1, key, value);
    else if (key == "File-Hash")
        TakeFileHash(header, value);
    else if (key == "URL")
        header.Urls.emplace_back(value);
    else if (key == "Safe")
        Keep(header.Safe, key, value);  // which headers older readers may ignore: nothing to act on
    else if (key == "Z-URL")
        Keep(header.ZUrl, key, value);  // the compressed file's address: not what is mended
    else
        TakeUnknown(header, key);
}

const std::string& Required(const std::optional<std::string>& field, const char* key) {
    if (!field) Refuse(std::string("the ") + key + " header is missing");
    return *field;
}

// A name that stays in the folder it is written to.
bool PlainName(std::string_view name) {
    // Both kinds of slash are refused on every platform, so a name made for one system cannot lead
    // out of the folder on another.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\") == std::string_view::npos;
}

// The rolling checksum's sums over the next bytes of a block, modulo 2^32, which keeps the low 16
// bits of each exact. Fed byte by byte, b gathers (L - k) * x[k] over the L bytes fed so far; a
// block of B bytes weighs x[k] by B - k, which Finish makes up for, and the zeros that pad a
// short block add nothing else.
struct RollingSums {
    uint32_t A = 0, B = 0;

    // May be called again and again: A and B carry over, so the result does not depend on where
    // the bytes were split. Bytes 1, 2, 3 give A = 1, 3, 6 and B = 1, 4, 10, and 10 is 3*1 + 2*2 +
    // 1*3.
    void Add(std::span<const uint8_t> bytes) {
        // Sixteen bytes at a time, as sixteen steps of a += x, b += a would give: b gains
        // 16 * a + (16 - j) * x[j] and a the bytes' sum, so the chain of dependent additions
        // is sixteen times shorter than byte by byte.
        constexpr uint32_t kStep = 16;
        uint32_t a = A, b = B;
        const uint8_t* x = bytes.data();
        size_t left = bytes.size();
        for (; left >= kStep; left -= kStep, x += kStep) {
            uint32_t sum = 0, weighted = 0;
            for (uint32_t j = 0; j < kStep; ++j) {
                sum += x[j];
                weighted += (kStep - j) * x[j];
            }
            // b must be moved on before a, because it needs the sum as it stood before these
            // sixteen bytes; the bytes' own share is already in weighted.
            b += kStep * a + weighted;
            a += sum;
        }
        for (; left > 0; --left, ++x) {
            a += *x;
            b += a;
        }
        A = a;
        B = b;
    }
    uint32_t Finish(int64_t fed, int64_t blockSize) const {
        // Each missing byte of a short block would add A to b once more. For bytes 1, 2, 3 in a
        // block of 8, b = 10 + 5 * 6 = 40, the same as 8*1 + 7*2 + 6*3; with A = 6 the checksum is
        // 0x00060028.
        const uint32_t b = B + static_cast<uint32_t>(blockSize - fed) * A;
        return (A & 0xffff) << 16 | (b & 0xffff);
    }
};

}  // namespace

ZsyncControl ZsyncControl::Parse(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Header header;
    size_t pos = 0;
    size_t lineNumber = 0;
    for (;;) {
        // Only a line closed by a line feed counts, so a file cut off inside its header is refused
        // instead of being read with a shortened last value.
        const size_t feed = text.find('\n', pos);
        if (feed == std::string_view::npos)
            Refuse(lineNumber == 0 && text.empty()
                       ? "it is empty"
                       : "the header does not end (no empty line before the table)");
        std::string_view line = text.substr(pos, feed - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos = feed + 1;
        ++lineNumber;
        if (line.empty()) break;
        // Z-Map2 is handled here and not in TakeHeaderLine because its records are raw bytes that
        // may hold line feeds: pos has to jump over them before the next line is looked for. On
        // the first line it goes to TakeHeaderLine, which refuses it for not being the zsync
        // header.
        if (lineNumber == 1 || line.substr(0, 7) != "Z-Map2:") {
            TakeHeaderLine(header, line, lineNumber);
            continue;
        }
        // The gzip file's map: a count, then that many 4-byte records inside the header, skipped.
        Keep(header.ZMap2, "Z-Map2", line.substr(7));
        const std::string_view count = Trimmed(line.substr(7));
        // The limit of a quarter of the largest int64_t lets the count be multiplied by 4 below
        // without overflow.
        const std::optional<int64_t> records = Decimal(count, std::numeric_limits<int64_t>::max() / 4);
        if (!records) Refuse("Z-Map2 " + Shown(count) + " is not a count of records");
        if (static_cast<uint64_t>(*records) * 4 > text.size() - pos)
            Refuse("Z-Map2 says " + std::to_string(*records) +
                   " records of 4 bytes, and the file ends before them");
        pos += static_cast<size_t>(*records) * 4;
    }
    if (header.UnknownKeys.size() > kMostUnknownNamed)
        header.Ignored.push_back(std::to_string(header.UnknownKeys.size() - kMostUnknownNamed) +
                                 " more headers this program does not know were ignored");

    ZsyncControl control;
    control.version_ = Required(header.Version, "zsync");
    if (control.version_.empty()) Refuse("the zsync header gives no version");
    if (header.Filename && PlainName(*header.Filename))
        control.filename_ = *header.Filename;
    else if (header.Filename)
        header.Ignored.push_back("Filename " + Shown(*header.Filename) +
                                 " was ignored: it is not a plain name of a file in a folder");
    control.mtime_ = header.MTime.value_or("");
    control.urls_ = std::move(header.Urls);

    const std::string& blocksize = Required(header.Blocksize, "Blocksize");
    const std::optional<int64_t> blockSize = Decimal(blocksize, kMaxBlockSize);
    // A power of two has a single bit set, so 2048 & 2047 is 0 while 3000 & 2999 is not. Zero
    // needs its own test, as it would pass the bit test, and the block count below divides by this
    // value.
    if (!blockSize || *blockSize == 0 || (*blockSize & (*blockSize - 1)) != 0)
        Refuse("Blocksize " + Shown(blocksize) + " is not a power of two from 1 to 2^30");
    control.blockSize_ = *blockSize;

    const std::string& length = Required(header.Length, "Length");
    const std::optional<int64_t> lengthValue = Decimal(length, std::numeric_limits<int64_t>::max());
    if (!lengthValue) Refuse("Length " + Shown(length) + " is not a size in bytes that fits in 63 bits");
    control.length_ = *lengthValue;

    if (header.StrongHash) {
        const std::optional<digest::Algorithm> strong = digest::AlgorithmNamed(*header.StrongHash);
        if (!strong)
            Refuse("Strong-Hash-Algorithm " + Shown(*header.StrongHash) +
                   " is not a digest this program knows (MD4, MD5, SHA-224, ...)");
        control.strong_ = *strong;
    }
    // Without Hash-Lengths, a record holds the strong hash's whole digest. It is set after strong_
    // is known and before Hash-Lengths may shorten it.
    control.checksumBytes_ = static_cast<int>(digest::DigestSize(control.strong_));
    if (header.HashLengths) {
        const HashLengths lengths = ParseHashLengths(*header.HashLengths);
        CheckHashLengths(lengths, *header.HashLengths, control.strong_);
        control.seqMatches_ = lengths.SeqMatches;
        control.rsumBytes_ = lengths.RsumBytes;
        control.checksumBytes_ = lengths.ChecksumBytes;
    }

    control.fileHashes_ = std::move(header.FileHashes);
    if (header.Sha1) {
        const digest::Digest sha1 = ParseHex("SHA-1", *header.Sha1, digest::Algorithm::Sha1);
        // The SHA-1 header and a File-Hash SHA-1 may both be given if they agree; they are then
        // kept as one entry, so that the list holds each algorithm once.
        const auto same =
            std::find_if(control.fileHashes_.begin(), control.fileHashes_.end(),
                         [](const ZsyncFileHash& h) { return h.Algorithm == digest::Algorithm::Sha1; });
        if (same == control.fileHashes_.end())
            control.fileHashes_.push_back({digest::Algorithm::Sha1, sha1});
        else if (!(same->Value == sha1))
            Refuse("the SHA-1 header and File-Hash SHA-1 give different digests");
    }
    if (control.fileHashes_.empty())
        Refuse(
            "it gives no whole-file digest this program can check (File-Hash SHA-256 or SHA-1, or the SHA-1 "
            "header), and block hashes alone cannot prove the file");
    // The list's size stands for "not chosen yet" and ends both searches once an index replaces
    // it. With SHA-1 at 0 and SHA-256 at 1, the first round picks 1. A choice is sure to be found,
    // because the list is not empty and holds only algorithms from kProofs.
    control.proof_ = control.fileHashes_.size();
    for (const digest::Algorithm preferred : kProofs) {
        for (size_t i = 0; i < control.fileHashes_.size() && control.proof_ == control.fileHashes_.size();
             ++i)
            if (control.fileHashes_[i].Algorithm == preferred) control.proof_ = i;
    }
    control.ignored_ = std::move(header.Ignored);

    // Rounds up without adding to length_, which could overflow near the largest int64_t: 5000
    // bytes in blocks of 2048 give 2 + 1 = 3 blocks. A Length of 0 gives no blocks and needs an
    // empty table.
    control.blockCount_ = control.length_ / control.blockSize_ + (control.length_ % control.blockSize_ != 0);
    // Compared by division, so that an enormous Length cannot overflow the product.
    const size_t record = static_cast<size_t>(control.rsumBytes_ + control.checksumBytes_);
    const size_t tableBytes = text.size() - pos;
    const std::string needs =
        "Length " + std::to_string(control.length_) + " in blocks of " + std::to_string(control.blockSize_) +
        " needs " + std::to_string(control.blockCount_) + " records of " + std::to_string(record) + " bytes";
    if (static_cast<uint64_t>(control.blockCount_) > tableBytes / record)
        Refuse("the table holds " + std::to_string(tableBytes) + " bytes; " + needs);
    // The product is within tableBytes once the test above has passed. The table must fit exactly:
    // 3 records of 6 bytes need 18 bytes, and a 19th refuses the file, since spare bytes mean the
    // lengths and the table do not belong together.
    if (tableBytes != static_cast<size_t>(control.blockCount_) * record)
        Refuse("the table holds " +
               std::to_string(tableBytes - static_cast<size_t>(control.blockCount_) * record) +
               " bytes more than " + needs);
    // The table is copied, so the caller may let go of the bytes once Parse returns. Record relies
    // on this size being exactly the block count times the record size.
    control.table_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
    return control;
}

const ZsyncFileHash& ZsyncControl::Proof() const { return fileHashes_.at(proof_); }

// Works on just the beginning of a control file, before the whole of it is there. A Length line
// without its line feed is not used, so "Length: 12" cut from "Length: 123456" gives nothing
// instead of 12. Nothing also comes back when the header ends first or the value is not a number.
std::optional<int64_t> ZsyncControl::DeclaredLength(std::span<const uint8_t> start) {
    const std::string_view text(reinterpret_cast<const char*>(start.data()), start.size());
    constexpr std::string_view kKey = "Length:";
    for (size_t pos = 0;;) {
        const size_t feed = text.find('\n', pos);
        if (feed == std::string_view::npos) return std::nullopt;
        std::string_view line = text.substr(pos, feed - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return std::nullopt;
        if (line.substr(0, kKey.size()) == kKey)
            return Decimal(Trimmed(line.substr(kKey.size())), std::numeric_limits<int64_t>::max());
        pos = feed + 1;
    }
}

int64_t ZsyncControl::BlockLength(int64_t block) const {
    // Only the last block can be shorter than the block size: with 5000 bytes in blocks of 2048,
    // block 2 starts at 4096 and has 904. The block number is not checked here, so callers must
    // pass one that exists.
    return std::min(blockSize_, length_ - BlockOffset(block));
}

// The one place where a block number becomes a position in the table; its range check covers
// ExpectedRsum and ExpectedStrongPrefix too.
const uint8_t* ZsyncControl::Record(int64_t block) const {
    if (block < 0 || block >= blockCount_)
        throw Exception("Block " + std::to_string(block) + " is not one of the control file's " +
                        std::to_string(blockCount_));
    return table_.data() + static_cast<size_t>(block) * static_cast<size_t>(rsumBytes_ + checksumBytes_);
}

uint32_t ZsyncControl::ExpectedRsum(int64_t block) const {
    const uint8_t* stored = Record(block);
    uint32_t rsum = 0;
    // Stored with the highest byte first: the two bytes 0x12 0x34 give 0x1234. Fewer than four
    // bytes leave the upper bits zero.
    for (int i = 0; i < rsumBytes_; ++i) rsum = rsum << 8 | stored[i];
    return rsum;
}

// A view into the table, not a copy: it holds only while this control file is alive and unchanged.
std::span<const uint8_t> ZsyncControl::ExpectedStrongPrefix(int64_t block) const {
    return {Record(block) + rsumBytes_, static_cast<size_t>(checksumBytes_)};
}

// local must be the block's real bytes without padding, exactly BlockLength of them; any other
// count is a mismatch, not an error. The hasher must be of the control file's strong algorithm, or
// the check's constructor throws.
bool ZsyncControl::BlockMatches(int64_t block, std::span<const uint8_t> local, digest::Hasher& strong) const {
    ZsyncBlockCheck check(*this, strong);
    check.Start(block);
    check.Update(local);
    return check.Matches();
}

uint32_t ZsyncRollingChecksum(std::span<const uint8_t> bytes, int64_t blockSize) {
    RollingSums sums;
    sums.Add(bytes);
    return sums.Finish(static_cast<int64_t>(bytes.size()), blockSize);
}

ZsyncBlockCheck::ZsyncBlockCheck(const ZsyncControl& control, digest::Hasher& strong)
    : control_(control), strong_(strong) {
    // A hasher of another algorithm would make sound blocks look damaged, and one with a shorter
    // digest could have Matches compare past the digest's end.
    if (strong.Kind() != control.StrongAlgorithm())
        throw Exception(std::string("A zsync block check of this control file needs a hasher of ") +
                        digest::AlgorithmName(control.StrongAlgorithm()));
}

void ZsyncBlockCheck::Start(int64_t block) {
    // The hasher outlives the check of one block, so bytes left in it from a block that never
    // reached Matches would spoil the next block's digest.
    if (started_) strong_.Final();  // what an unfinished check fed is dropped
    started_ = true;
    block_ = block;
    fed_ = 0;
    a_ = b_ = 0;
}

// Pieces of any size may come, in the block's order. Too many or too few bytes are not noticed
// here, only by the count in Matches.
void ZsyncBlockCheck::Update(std::span<const uint8_t> bytes) {
    RollingSums sums{a_, b_};
    sums.Add(bytes);
    a_ = sums.A;
    b_ = sums.B;
    fed_ += static_cast<int64_t>(bytes.size());
    strong_.Update(bytes);
}

bool ZsyncBlockCheck::Matches() {
    started_ = false;
    const int64_t blockSize = control_.BlockSize();
    // The block number is tested first because BlockLength does not test it. Final is called on
    // this way out too, to empty the hasher: started_ is already false, so the next Start would
    // not do it.
    if (block_ < 0 || block_ >= control_.BlockCount() || fed_ != control_.BlockLength(block_)) {
        strong_.Final();
        return false;
    }
    // The table's checksums cover the block padded with zeros to the block size.
    static constexpr std::array<uint8_t, 4096> kZeros{};
    // Only the strong hash is fed the zeros; the rolling sums get theirs from Finish. A last block
    // of 904 bytes in blocks of 2048 takes 1144 zeros in one piece, and larger gaps go in pieces
    // of up to 4096.
    for (int64_t padding = blockSize - fed_; padding > 0;) {
        const size_t piece = static_cast<size_t>(std::min<int64_t>(padding, kZeros.size()));
        strong_.Update(std::span<const uint8_t>(kZeros.data(), piece));
        padding -= static_cast<int64_t>(piece);
    }
    const uint32_t rsum = RollingSums{a_, b_}.Finish(fed_, blockSize);
    const digest::Digest strong = strong_.Final();
    const std::span<const uint8_t> expected = control_.ExpectedStrongPrefix(block_);
    // Both checksums have to agree. The computed rolling value goes through StoredRsum first
    // because the table may keep fewer than its four bytes, and the strong digest is compared only
    // over the bytes the table stores.
    return control_.StoredRsum(rsum) == control_.ExpectedRsum(block_) &&
           std::equal(expected.begin(), expected.end(), strong.Bytes().begin());
}

}  // namespace engine
