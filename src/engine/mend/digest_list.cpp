// Reads sha256sum-style digest lists and finds a file's digest in them.
#include "engine/mend/digest_list.h"

#include "rtl/ascii_text.h"

namespace engine {
namespace {

// The tag of the tagged form: the algorithm's name as sha256sum --tag writes it.
std::string_view Tag(digest::Algorithm algorithm) {
    switch (algorithm) {
        case digest::Algorithm::Md4: return "MD4";
        case digest::Algorithm::Md5: return "MD5";
        case digest::Algorithm::Sha1: return "SHA1";
        case digest::Algorithm::Sha224: return "SHA224";
        case digest::Algorithm::Sha256: return "SHA256";
        case digest::Algorithm::Sha512: return "SHA512";
    }
    return "";
}

// Undoes the name's escapes; nothing when a backslash starts no known escape.
std::optional<std::string> Unescaped(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            out += name[i];
            continue;
        }
        if (++i == name.size()) return std::nullopt;
        switch (name[i]) {
            case '\\': out += '\\'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

std::optional<digest::Digest> DigestOfSize(std::string_view hex, size_t size) {
    if (hex.size() != 2 * size) return std::nullopt;
    return digest::Digest::FromHex(hex);
}

// One line, without its line end and leading blanks, as an entry; nothing when it is not one.
std::optional<ListedDigest> Entry(std::string_view line, digest::Algorithm algorithm) {
    const size_t size = digest::DigestSize(algorithm);
    const bool escaped = !line.empty() && line.front() == '\\';
    if (escaped) line.remove_prefix(1);
    auto name = [escaped](std::string_view text) -> std::optional<std::string> {
        if (text.empty()) return std::nullopt;
        return escaped ? Unescaped(text) : std::string(text);
    };

    // The tagged form: TAG (NAME) = HEX, the name running to the last ") = ".
    const std::string tag = std::string(Tag(algorithm)) + " (";
    if (line.substr(0, tag.size()) == tag) {
        const size_t close = line.rfind(") = ");
        if (close == std::string_view::npos || close < tag.size()) return std::nullopt;
        const std::optional<digest::Digest> digest = DigestOfSize(line.substr(close + 4), size);
        const std::optional<std::string> named = name(line.substr(tag.size(), close - tag.size()));
        if (!digest || !named) return std::nullopt;
        return ListedDigest{*digest, *named};
    }

    // HEX, then nothing but blanks (a bare digest), or a space, the mode character (' ' or '*')
    // and the name. A single space before a name is taken too, as hand-written lists have it.
    const std::optional<digest::Digest> digest = DigestOfSize(line.substr(0, 2 * size), size);
    if (!digest) return std::nullopt;
    std::string_view rest = line.substr(2 * size);
    if (rest.find_first_not_of(" \t") == std::string_view::npos) {
        if (escaped) return std::nullopt;
        return ListedDigest{*digest, ""};
    }
    if (rest.front() != ' ') return std::nullopt;
    rest.remove_prefix(1);
    if (rest.front() == ' ' || rest.front() == '*') rest.remove_prefix(1);
    const std::optional<std::string> named = name(rest);
    if (!named) return std::nullopt;
    return ListedDigest{*digest, *named};
}

std::string_view WithoutDotSlash(std::string_view name) {
    while (name.substr(0, 2) == "./") name.remove_prefix(2);
    return name;
}

std::string_view LastPart(std::string_view name) {
    const size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The digest all the chosen entries agree on, or nothing when none is chosen or they disagree.
template <class Choose>
std::optional<digest::Digest> Agreed(const DigestList& list, Choose choose) {
    std::optional<digest::Digest> found;
    for (const ListedDigest& entry : list.Entries) {
        if (!choose(entry)) continue;
        if (found && !(*found == entry.Digest)) return std::nullopt;
        found = entry.Digest;
    }
    return found;
}

}  // namespace

DigestList ParseDigestList(std::span<const uint8_t> bytes, digest::Algorithm algorithm) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    DigestList list;
    ascii_text::Lines lines(text);
    while (const std::optional<std::string_view> line = lines.Next()) {
        const std::string_view listed = ascii_text::TrimLeft(*line);
        if (listed.empty() || listed.front() == '#') continue;
        if (std::optional<ListedDigest> entry = Entry(listed, algorithm))
            list.Entries.push_back(std::move(*entry));
        else
            ++list.SkippedLines;
    }
    return list;
}

std::optional<digest::Digest> FindListedDigest(const DigestList& list, std::string_view fileName) {
    if (fileName.empty()) return std::nullopt;
    bool named = false;
    for (const ListedDigest& entry : list.Entries) named = named || WithoutDotSlash(entry.Name) == fileName;
    if (named)
        return Agreed(list,
                      [&](const ListedDigest& entry) { return WithoutDotSlash(entry.Name) == fileName; });
    return Agreed(list, [&](const ListedDigest& entry) { return LastPart(entry.Name) == fileName; });
}

std::optional<digest::Digest> SidecarDigest(const DigestList& list, std::string_view fileName) {
    if (list.Entries.size() == 1) return list.Entries.front().Digest;
    return FindListedDigest(list, fileName);
}

}  // namespace engine
