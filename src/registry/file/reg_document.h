// A registry export file held in memory: every line as it stood with what it means, and the
// queries and edits the accessor makes on it. An edit touches only the lines it must, so every
// other key, value, comment and blank line is written back as it was, in its place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace registry_file {

// The first line of every file: the format and its version.
constexpr std::string_view kHeaderLine = "Windows Registry Editor Version 5.00";

// A key's path, root first: {"HKEY_CURRENT_USER", "Software", "Brennick", "Tessaly"}.
// Names compare without regard to the case of ASCII letters, as the registry compares them.
using KeyPath = std::vector<std::string>;

struct ValueData {
    uint32_t Type = 0;
    std::vector<uint8_t> Bytes;
    bool operator==(const ValueData&) const = default;
};

enum class EntryKind {
    Blank,
    Comment,        // ; text
    Header,         // Windows Registry Editor Version 5.00
    Key,            // [path]
    KeyDeletion,    // [-path]: the key and everything below it are gone
    Value,          // "name"=data or @=data
    ValueDeletion,  // "name"=-
};

// One logical line: a hex value continued over several physical lines is one entry.
struct Entry {
    EntryKind Kind = EntryKind::Blank;
    std::vector<std::string> Lines;  // the physical lines as they stand, without their line ends
    KeyPath Key;                     // Key and KeyDeletion
    std::string Name;                // Value and ValueDeletion; empty for the default value (@)
    ValueData Data;                  // Value
};

enum class TextEncoding { Utf8, Utf8WithBom, Utf16LeWithBom };

struct Document {
    TextEncoding Encoding = TextEncoding::Utf8;
    bool CrLf = false;         // lines end with CR LF, as Windows writes them, rather than LF
    bool FinalLineEnd = true;  // the last line has a line end
    std::vector<Entry> Entries;
};

bool SameName(const std::string& a, const std::string& b);
bool SameKey(const KeyPath& a, const KeyPath& b);

// The file is read as regedit would import it, top to bottom: a key exists once a section of it
// or of a key below it appears, until a deletion of it or of a key above it; a value holds what
// its last assignment in a section of its key gave it, unless deleted since.
bool KeyExists(const Document& document, const KeyPath& key);
std::optional<ValueData> FindValue(const Document& document, const KeyPath& key, const std::string& name);

// Adds an empty section for the key at the end unless the key exists. Returns whether it did.
bool CreateKey(Document& document, const KeyPath& key);
// Replaces the value's assignment in place when it has one; otherwise adds it after the last
// value of the key's last section, or in a new section at the end when the key has none in force.
void SetValue(Document& document, const KeyPath& key, const std::string& name, const ValueData& data);

}  // namespace registry_file
