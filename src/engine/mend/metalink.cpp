// Reading a metalink: the XML layer's elements walked with a stack of what each open element is,
// the texts of the few elements that are read gathered (bounded), everything else skipped.
#include "engine/mend/metalink.h"

#include <algorithm>
#include <set>

#include "rtl/sysutils.h"
#include "xml/xml_reader.h"

namespace engine {
namespace {

// Turns the bytes of a metalink into a Metalink value in one pass, and picks the entry for a given
// file from it. ParseMetalink gives a Reader to xml::Read; as an element starts, its attributes
// are checked and its role pushed, and as it ends, its gathered text is checked and stored in the
// newest file entry. What one element needs until its end sits in plain members, which is enough
// because the elements that are read never nest within their own kind. A refusal is thrown as
// EMetalinkError, so a caller gets a whole result or none.
constexpr std::string_view kNamespace = "urn:ietf:params:xml:ns:metalink";
// The text of a size, a hash or a url is never longer than this.
constexpr size_t kMostText = 8192;
// The XML layer's limits: a metalink nests four deep; extensions may nest a little more.
constexpr int kMostDepth = 32;
constexpr size_t kMostBytes = size_t{256} << 20;
constexpr int kLowestPriority = 999999;

// The hash types of the IANA registry a metalink names, the length of their digests, and the
// algorithm the digest layer computes them with where it does.
struct HashType {
    std::string_view Name;
    size_t Size;
    // None means the type is known by name and length only: a whole-file hash of it has its digits
    // checked but is not stored.
    std::optional<digest::Algorithm> Algorithm;
};
constexpr HashType kHashTypes[] = {
    {"md5", 16, digest::Algorithm::Md5},
    {"sha-1", 20, digest::Algorithm::Sha1},
    {"sha-224", 28, digest::Algorithm::Sha224},
    {"sha-256", 32, digest::Algorithm::Sha256},
    {"sha-384", 48, std::nullopt},
    {"sha-512", 64, digest::Algorithm::Sha512},
};

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// The pointer leads into the constant table, so the Reader may keep it between calls.
const HashType* FindHashType(std::string_view name) {
    const std::string lower = Lower(name);
    for (const HashType& type : kHashTypes)
        if (type.Name == lower) return &type;
    return nullptr;
}

std::string_view Trimmed(std::string_view text) {
    constexpr std::string_view kSpace = " \t\r\n";
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    // Some character is not a space here, so the second search cannot fail. For " 42\n" first is 1
    // and the last is 2, which gives a length of 2.
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A whole number of at most 18 digits, nothing else.
std::optional<int64_t> WholeNumber(std::string_view text) {
    // Eighteen nines are still below the largest int64_t, so the loop needs no overflow check. A
    // sign, a space or an empty text is no number.
    if (text.empty() || text.size() > 18) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// An empty text passes, so callers compare the length as well.
bool IsHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

[[noreturn]] void Refuse(const std::string& why) { throw EMetalinkError("metalink: " + why); }

class Reader : public xml::Handler {
public:
    Metalink Take() {
        // Moves the result out, so it is called once, after the whole document was read.
        if (metalink_.Files.empty()) Refuse("it names no file");
        return std::move(metalink_);
    }

    void Start(const xml::Element& element) override {
        // The parent's role alone decides what a child may be. Below a skipped element everything
        // is skipped, so a file element inside a foreign one is never taken for an entry.
        const Role parent = roles_.empty() ? Role::Document : roles_.back();
        const bool ours = element.Namespace == kNamespace;
        Role role = Role::Skipped;
        switch (parent) {
            case Role::Document:
                if (!ours || element.Name != "metalink")
                    Refuse("its root element is " + Qualified(element) + ", not {" + std::string(kNamespace) +
                           "}metalink");
                role = Role::Root;
                break;
            case Role::Root:
                if (ours && element.Name == "file") role = OpenFile(element);
                break;
            case Role::File:
                if (!ours) break;
                if (element.Name == "size") role = Role::Size;
                if (element.Name == "hash") role = OpenHash(element);
                if (element.Name == "pieces") role = OpenPieces(element);
                if (element.Name == "url") role = OpenUrl(element);
                break;
            case Role::Pieces:
                if (ours && element.Name == "hash") role = Role::PieceHash;
                break;
            default: break;
        }
        // Skipped elements are pushed too, because End pops one role for each element.
        roles_.push_back(role);
        // Cleared only for an element that gathers, so a skipped child leaves its parent's text
        // intact: "12", a child holding "9", then "34" gives "1234".
        if (Gathers(role)) text_.clear();
    }

    void Text(std::string_view text) override {
        // Needs an open element: roles_ must not be empty here.
        if (!Gathers(roles_.back())) return;
        // Tested before appending and against the sum, since the text of one element may come in
        // several calls.
        if (text_.size() + text.size() > kMostText)
            Refuse("the text of an element of file " + Name() + " is longer than " +
                   std::to_string(kMostText) + " bytes");
        text_ += text;
    }

    void End() override {
        const Role role = roles_.back();
        roles_.pop_back();
        switch (role) {
            case Role::File: CloseFile(); break;
            case Role::Size: CloseSize(); break;
            case Role::Hash: CloseHash(); break;
            case Role::PieceHash: ClosePieceHash(); break;
            case Role::Url: CloseUrl(); break;
            default: break;
        }
    }

private:
    enum class Role { Document, Root, File, Size, Hash, Pieces, PieceHash, Url, Skipped };

    // The elements whose text is read.
    static bool Gathers(Role role) {
        return role == Role::Size || role == Role::Hash || role == Role::PieceHash || role == Role::Url;
    }
    static std::string Qualified(const xml::Element& element) {
        return element.Namespace.empty() ? element.Name : "{" + element.Namespace + "}" + element.Name;
    }
    // Valid only once OpenFile has added an entry, which holds for every role below File.
    MetalinkFile& File() { return metalink_.Files.back(); }
    std::string Name() { return "'" + File().Name + "'"; }

    void PassOver(std::string_view type) {
        std::vector<std::string>& passed = File().TypesPassedOver;
        const std::string name(type);
        if (std::find(passed.begin(), passed.end(), name) == passed.end()) passed.push_back(name);
    }

    Role OpenFile(const xml::Element& element) {
        const std::string* name = element.Find("name");
        // Until the entry is added, Name() would give the file before this one or find none, so
        // these two messages do not use it.
        if (!name || name->empty()) Refuse("a file has no name");
        if (!names_.insert(*name).second) Refuse("it names the file '" + *name + "' twice");
        metalink_.Files.emplace_back().Name = *name;
        // Only the size needs a flag to reset: repeated hashes and pieces are found in the new
        // entry's own lists, which start empty.
        sizeSeen_ = false;
        return Role::File;
    }

    // A hash of a known type, whose digest is checked once its text is whole; others are skipped.
    Role OpenHash(const xml::Element& element) {
        const std::string* type = element.Find("type");
        hashType_ = type ? FindHashType(*type) : nullptr;
        if (!hashType_) {
            PassOver(type ? Lower(*type) : "(no type)");
            return Role::Skipped;
        }
        // Noted as unused, yet still opened as a Hash, so that CloseHash refuses a malformed one.
        if (!hashType_->Algorithm) PassOver(hashType_->Name);
        return Role::Hash;
    }

    Role OpenPieces(const xml::Element& element) {
        const std::string* type = element.Find("type");
        const HashType* known = type ? FindHashType(*type) : nullptr;
        // Unlike a whole-file hash, pieces of a known type that cannot be computed are skipped
        // whole, and their hashes go unchecked.
        if (!known || !known->Algorithm) {
            PassOver(known ? std::string(known->Name) : type ? Lower(*type) : "(no type)");
            return Role::Skipped;
        }
        const std::string* length = element.Find("length");
        const std::optional<int64_t> bytes = length ? WholeNumber(Trimmed(*length)) : std::nullopt;
        // PieceCount divides by this length, so zero must not get through.
        if (!bytes || *bytes < 1)
            Refuse("the " + std::string(known->Name) + " pieces of file " + Name() +
                   " have no length of one byte or more");
        if (File().PiecesOf(*known->Algorithm))
            Refuse("file " + Name() + " has " + std::string(known->Name) + " pieces twice");
        pieceType_ = known;
        // The list starts empty and ClosePieceHash fills it; it stays the last of Pieces until
        // this element ends.
        File().Pieces.push_back(MetalinkPieces{*known->Algorithm, *bytes, {}});
        return Role::Pieces;
    }

    Role OpenUrl(const xml::Element& element) {
        urlPriority_ = kLowestPriority;
        if (const std::string* priority = element.Find("priority")) {
            const std::optional<int64_t> value = WholeNumber(Trimmed(*priority));
            // A priority that is no number or out of range, such as 0 or 1000000, is not refused:
            // the address keeps the lowest one.
            if (value && *value >= 1 && *value <= kLowestPriority) urlPriority_ = static_cast<int>(*value);
        }
        const std::string* location = element.Find("location");
        urlLocation_ = location ? *location : std::string();
        return Role::Url;
    }

    // The digest of a hash element of type, when its text is one.
    digest::Digest Digest(const HashType& type, std::string_view what) {
        const std::string_view hex = Trimmed(text_);
        // Two digits per byte: a sha-256 hash needs 64. The dereference below relies on this
        // check.
        if (hex.size() != 2 * type.Size || !IsHex(hex))
            Refuse(std::string(what) + " of file " + Name() + " is not " + std::to_string(2 * type.Size) +
                   " hexadecimal digits");
        return *digest::Digest::FromHex(hex);
    }

    void CloseSize() {
        // A second size is refused even when it equals the first, whereas an equal second hash is
        // let through.
        if (sizeSeen_) Refuse("file " + Name() + " has two sizes");
        sizeSeen_ = true;
        const std::optional<int64_t> size = WholeNumber(Trimmed(text_));
        if (!size) Refuse("the size of file " + Name() + " is not a whole number of bytes");
        File().Size = *size;
    }

    void CloseHash() {
        // Set by OpenHash when this element started; no other hash can open before it ends, since
        // its children are skipped.
        const HashType& type = *hashType_;
        const std::string what = "the " + std::string(type.Name) + " hash";
        if (!type.Algorithm) {
            const std::string_view hex = Trimmed(text_);
            if (hex.size() != 2 * type.Size || !IsHex(hex))
                Refuse(what + " of file " + Name() + " is not " + std::to_string(2 * type.Size) +
                       " hexadecimal digits");
            return;
        }
        const digest::Digest value = Digest(type, what);
        if (const digest::Digest* known = File().Hash(*type.Algorithm)) {
            if (!(*known == value))
                Refuse("file " + Name() + " has two " + std::string(type.Name) + " hashes that differ");
            return;
        }
        File().Hashes.push_back(MetalinkHash{*type.Algorithm, value});
    }

    void ClosePieceHash() {
        MetalinkPieces& pieces = File().Pieces.back();
        // The number in the message is the count stored so far, so the first piece is piece 0.
        pieces.Hashes.push_back(
            Digest(*pieceType_, "the hash of piece " + std::to_string(pieces.Hashes.size())));
    }

    void CloseUrl() {
        try {
            // The address is parsed before anything is added, so one that fails leaves no partial
            // entry and is only counted.
            File().Urls.push_back(
                MetalinkUrl{ParseUrl(std::string(Trimmed(text_))), urlPriority_, urlLocation_});
        } catch (const Exception&) {
            ++File().UrlsPassedOver;
        }
    }

    void CloseFile() {
        MetalinkFile& file = File();
        // Checked when the file ends, because the size may stand after the pieces. Without a size
        // (-1) the count stays unchecked here.
        if (file.Size >= 0)
            for (const MetalinkPieces& pieces : file.Pieces) {
                const int64_t count = PieceCount(file.Size, pieces.Length);
                if (static_cast<int64_t>(pieces.Hashes.size()) != count)
                    Refuse("file " + Name() + " has " + std::to_string(pieces.Hashes.size()) + " pieces of " +
                           IntToStr(pieces.Length) + " bytes, and its size of " + IntToStr(file.Size) +
                           " bytes makes " + IntToStr(count));
            }
        // Stable, so addresses of equal priority keep the document's order.
        std::stable_sort(file.Urls.begin(), file.Urls.end(),
                         [](const MetalinkUrl& a, const MetalinkUrl& b) { return a.Priority < b.Priority; });
    }

    Metalink metalink_;
    // One role per open element, the innermost last.
    std::vector<Role> roles_;
    std::string text_;
    std::set<std::string> names_;
    bool sizeSeen_ = false;
    const HashType* hashType_ = nullptr;
    const HashType* pieceType_ = nullptr;
    int urlPriority_ = kLowestPriority;
    std::string urlLocation_;
};

}  // namespace

const digest::Digest* MetalinkFile::Hash(digest::Algorithm algorithm) const {
    for (const MetalinkHash& hash : Hashes)
        if (hash.Algorithm == algorithm) return &hash.Value;
    return nullptr;
}

const MetalinkPieces* MetalinkFile::PiecesOf(digest::Algorithm algorithm) const {
    for (const MetalinkPieces& pieces : Pieces)
        if (pieces.Algorithm == algorithm) return &pieces;
    return nullptr;
}

// The length must not be zero. 10 bytes in pieces of 4 make 2 + 1 = 3, 8 bytes make 2, and an
// empty file has none. Adding the remainder's piece apart avoids the overflow that rounding size
// up first could cause.
int64_t PieceCount(int64_t size, int64_t length) { return size / length + (size % length != 0 ? 1 : 0); }

Metalink ParseMetalink(std::span<const uint8_t> bytes) {
    Reader reader;
    try {
        xml::Read(bytes, reader, xml::Limits{kMostBytes, kMostDepth});
    } catch (const xml::EXmlError& error) {
        Refuse(error.Message());
    }
    return reader.Take();
}

// The pointer leads into metalink and is valid only as long as its Files are unchanged.
const MetalinkFile* FindMetalinkFile(const Metalink& metalink, std::string_view fileName) {
    const MetalinkFile* byLastPart = nullptr;
    int lastParts = 0;
    for (const MetalinkFile& file : metalink.Files) {
        // An exact name wins at once, even after entries that match by their last part. Names are
        // compared with case.
        if (file.Name == fileName) return &file;
        const size_t slash = file.Name.rfind('/');
        if (slash != std::string::npos && std::string_view(file.Name).substr(slash + 1) == fileName) {
            byLastPart = &file;
            ++lastParts;
        }
    }
    // Two matches are ambiguous: for "a.iso", the entries "x/a.iso" and "y/a.iso" give nullptr
    // rather than a guess.
    if (lastParts == 1) return byLastPart;
    // A lone entry is taken whatever its name, so a caller cannot assume that the names agree.
    if (lastParts == 0 && metalink.Files.size() == 1) return &metalink.Files.front();
    return nullptr;
}

}  // namespace engine
