// Checks the digest list reader against its own writing: entries written as sha256sum writes
// them (a leading backslash and escapes for a name with a backslash, line feed or carriage
// return; a bare digest alone; a name of blanks alone in binary mode) read back as the same entries, with no
// line skipped; and a name looked up finds a digest listed for it, if any.
#include "digest_list_check.h"

#include <exception>

#include "engine/mend/digest_list.h"

using namespace engine;

namespace {

std::string Line(const ListedDigest& entry) {
    if (entry.Name.empty()) return entry.Digest.Hex() + "\n";
    std::string name;
    bool escaped = false;
    for (const char c : entry.Name) {
        switch (c) {
            case '\\': name += "\\\\"; break;
            case '\n': name += "\\n"; break;
            case '\r': name += "\\r"; break;
            default: name += c; continue;
        }
        escaped = true;
    }
    // A name of blanks alone after the text-mode space would read as a bare digest followed by
    // blanks; binary mode keeps it a name.
    const bool blanks = entry.Name.find_first_not_of(" \t") == std::string::npos;
    std::string line = escaped ? "\\" : "";
    line += entry.Digest.Hex();
    line += blanks ? " *" : "  ";
    return line + name + "\n";
}

std::span<const uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string Check(const uint8_t* data, size_t size) {
    const DigestList list = ParseDigestList({data, size}, digest::Algorithm::Sha256);
    std::string written;
    for (const ListedDigest& entry : list.Entries) {
        if (entry.Digest.Size() != 32) return "an entry of " + std::to_string(entry.Digest.Size()) + " bytes";
        written += Line(entry);
    }
    const DigestList again = ParseDigestList(Bytes(written), digest::Algorithm::Sha256);
    if (again.SkippedLines != 0) return "a written entry was skipped: " + written;
    if (again.Entries.size() != list.Entries.size()) return "written entries read back as another number";
    for (size_t i = 0; i < list.Entries.size(); ++i)
        if (!(again.Entries[i].Digest == list.Entries[i].Digest) ||
            again.Entries[i].Name != list.Entries[i].Name)
            return "entry " + std::to_string(i) + " read back differently";
    for (const ListedDigest& entry : list.Entries) {
        const std::optional<digest::Digest> found = FindListedDigest(list, entry.Name);
        if (!found) continue;
        bool listed = false;
        for (const ListedDigest& other : list.Entries) listed = listed || other.Digest == *found;
        if (!listed) return "a digest found that is not listed";
    }
    if (list.Entries.size() == 1 && !SidecarDigest(list, "any"))
        return "a file's only digest was not taken as its own";
    return "";
}

}  // namespace

std::string CheckDigestList(const uint8_t* data, size_t size) {
    try {
        return Check(data, size);
    } catch (const std::exception& e) {
        return std::string("a failure: ") + e.what();
    }
}
