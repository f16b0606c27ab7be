// Lists of files: names made plain and refused where they would leave the folder, digests gathered
// per name, the order, the shards.
#include "engine/folder/file_list.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "rtl/ascii_text.h"

namespace engine {
namespace {

// A listed name made plain, or refused.
struct PlainName {
    std::string Name;
    std::string Refusal;
};

// Walks the name part by part and joins those that count with single slashes: "./a//b" becomes
// "a/b". A refused name comes back exactly as listed, so that the user can recognise it.
PlainName Plain(const std::string& listed) {
    if (listed.empty()) return {listed, "it names no file"};
    if (listed.front() == '/') return {listed, "it is an absolute path"};
    if (listed.back() == '/') return {listed, "it names a folder"};
    std::string name;
    // The last part ends at listed.size() instead of at a slash. That puts start one past the
    // size, which ends the loop.
    for (size_t start = 0; start <= listed.size();) {
        size_t slash = listed.find('/', start);
        if (slash == std::string::npos) slash = listed.size();
        const std::string_view part(listed.data() + start, slash - start);
        start = slash + 1;
        if (part.empty() || part == ".") continue;
        // Refused even where the path would come back inside, as in "a/../b": nothing is resolved.
        if (part == "..") return {listed, "it leads out of the folder (a \"..\" part)"};
        if (!name.empty()) name += '/';
        name.append(part);
    }
    // Reached when every part was dropped, as for "." or "./.".
    if (name.empty()) return {listed, "it names no file"};
    return {name, ""};
}

// Gathers files by name: a name listed again adds its digests; one that gives another digest of an
// algorithm already given is a conflict.
class Gathering {
public:
    ListedFile& Add(const std::string& listed, const std::optional<FileDigest>& digest) {
        const PlainName plain = Plain(listed);
        // Spellings of one file, such as "a" and "./a", meet in one entry. A refused name keeps
        // its listed form, which no plain name can have, so the two kinds never share an entry and
        // setting Name and Refusal again changes nothing. The map's nodes do not move, so the
        // returned reference outlasts later additions.
        ListedFile& file = files_[plain.Name];
        file.Name = plain.Name;
        file.Refusal = plain.Refusal;
        if (digest) AddDigest(file, *digest);
        return file;
    }
    static void AddDigest(ListedFile& file, const FileDigest& digest) {
        // The first digest of an algorithm stays. The same value again is dropped, and another
        // value only marks the conflict, so Digests never holds two of one algorithm.
        for (const FileDigest& known : file.Digests) {
            if (known.Algorithm != digest.Algorithm) continue;
            if (!(known.Value == digest.Value))
                file.Conflict = std::string("the list gives two different ") +
                                digest::AlgorithmName(digest.Algorithm) + " digests for it";
            return;
        }
        file.Digests.push_back(digest);
    }
    // Moves the files out in key order, which is the order of their names because each key equals
    // its file's Name. AddDigests searches by that order and FilesOfShard counts along it. Call it
    // last: the entries left behind are emptied.
    FileList Take() {
        FileList list;
        for (auto& [name, file] : files_) list.Files.push_back(std::move(file));
        return list;
    }

private:
    std::map<std::string, ListedFile> files_;  // std::string's order is the bytes' order
};

}  // namespace

FileList FilesOfDigestList(const DigestList& list, digest::Algorithm algorithm) {
    Gathering files;
    for (const ListedDigest& entry : list.Entries)
        if (!entry.Name.empty()) files.Add(entry.Name, FileDigest{algorithm, entry.Digest});
    return files.Take();
}

FileList FilesOfMetalink(const Metalink& metalink) {
    constexpr digest::Algorithm kProving[] = {digest::Algorithm::Sha224, digest::Algorithm::Sha256,
                                              digest::Algorithm::Sha512};
    Gathering files;
    for (const MetalinkFile& entry : metalink.Files) {
        ListedFile& file = files.Add(entry.Name, std::nullopt);
        file.Size = entry.Size;
        // A copy with shared ownership: the entry stays valid after the metalink is gone, and
        // copies of the ListedFile share it.
        file.Entry = std::make_shared<const MetalinkFile>(entry);
        for (const MetalinkHash& hash : entry.Hashes)
            if (std::find(std::begin(kProving), std::end(kProving), hash.Algorithm) != std::end(kProving))
                Gathering::AddDigest(file, FileDigest{hash.Algorithm, hash.Value});
    }
    return files.Take();
}

FileList FilesOfNames(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    Gathering files;
    ascii_text::Lines lines(text);
    while (const std::optional<std::string_view> line = lines.Next()) {
        // Only a '#' in the first column skips the line; after a blank it is part of a name.
        if (line->empty() || line->front() == '#') continue;
        files.Add(std::string(*line), std::nullopt);
    }
    return files.Take();
}

FileList ReadFileList(std::span<const uint8_t> bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string_view bom = "\xEF\xBB\xBF";
    // Skips the mark and the blanks just to look at the first character; the parsers below still
    // get all the bytes. When nothing else is in the text, start is npos.
    const size_t start = text.find_first_not_of(" \t\r\n", text.substr(0, 3) == bom ? 3 : 0);
    if (start != std::string_view::npos && text[start] == '<') return FilesOfMetalink(ParseMetalink(bytes));
    // The first algorithm with any entry decides for the whole list, so digests of the two lengths
    // are not mixed. Entries without a name count here as well: a list of nothing else gives no
    // files rather than being read as plain names.
    for (const digest::Algorithm algorithm : {digest::Algorithm::Sha256, digest::Algorithm::Sha512}) {
        const DigestList digests = ParseDigestList(bytes, algorithm);
        if (!digests.Entries.empty()) return FilesOfDigestList(digests, algorithm);
    }
    return FilesOfNames(bytes);
}

void AddDigests(FileList& files, const FileList& other) {
    for (ListedFile& file : files.Files) {
        // The binary search needs other.Files in the order of the names' bytes, as Gathering hands
        // them out.
        const auto found =
            std::lower_bound(other.Files.begin(), other.Files.end(), file.Name,
                             [](const ListedFile& f, const std::string& n) { return f.Name < n; });
        if (found == other.Files.end() || found->Name != file.Name || !found->Refusal.empty()) continue;
        for (const FileDigest& digest : found->Digests) {
            const bool known =
                std::any_of(file.Digests.begin(), file.Digests.end(),
                            [&](const FileDigest& d) { return d.Algorithm == digest.Algorithm; });
            // Where both lists have a digest of one algorithm, the file's own stays, and a
            // differing value in the other list is not marked as a conflict.
            if (!known) file.Digests.push_back(digest);
        }
    }
}

// Splits at the first slash, so "1/2/3" fails: its second half, "2/3", is not all digits.
std::optional<Shard> ParseShard(std::string_view text) {
    const size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto number = [](std::string_view digits) -> std::optional<int64_t> {
        // std::from_chars would take a minus sign, so anything but digits is turned away first. A
        // number too large for int64_t is caught by its error below.
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        int64_t value = 0;
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
        return value;
    };
    const std::optional<int64_t> index = number(text.substr(0, slash));
    const std::optional<int64_t> count = number(text.substr(slash + 1));
    // Together these bounds also give a count of at least 1, which FilesOfShard needs to move
    // forward.
    if (!index || !count || *index < 1 || *index > *count) return std::nullopt;
    return Shard{*index, *count};
}

std::vector<ListedFile> FilesOfShard(const FileList& list, Shard shard) {
    std::vector<ListedFile> files;
    const auto size = static_cast<int64_t>(list.Files.size());
    // Of 7 files, shard 2/3 takes positions 1 and 4, the second and fifth files, and stops at 7. A
    // shard whose Index is past the last file gets none.
    for (int64_t i = shard.Index - 1; i < size; i += shard.Count) {
        files.push_back(list.Files[static_cast<size_t>(i)]);
        // With more shards than files a shard holds one file at most, and adding a huge Count to i
        // could overflow. Otherwise Count is at most size, and the sum stays below twice the size.
        if (shard.Count > size) break;  // no sum past the largest count
    }
    return files;
}

}  // namespace engine
