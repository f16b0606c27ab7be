// Reads the bytes as a registry export file; when they are one, writes the document back and
// reads it again, then sets one of the settings store's values in it as a save does and reads
// the result once more. Meaning is compared entry by entry (what each line is, its key, its
// value's name and data) and through the document's queries, so that a difference in meaning
// shows even where the text differs.
#include "registry_file_check.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "registry/file/reg_parse.h"
#include "registry/file/reg_serialize.h"
#include "registry/value_rules.h"

namespace {

using registry_file::Document;
using registry_file::Entry;

const registry_file::KeyPath kSettingsKey{"HKEY_CURRENT_USER", "Software", "Brennick", "Tessaly"};

// The settings key itself or a key above it: a save may bring these into being.
bool OnTheWayToSettingsKey(const registry_file::KeyPath& key) {
    if (key.size() > kSettingsKey.size()) return false;
    return registry_file::SameKey(
        key,
        registry_file::KeyPath(kSettingsKey.begin(), kSettingsKey.begin() + static_cast<long>(key.size())));
}

bool SameMeaning(const Entry& a, const Entry& b) {
    return a.Kind == b.Kind && a.Key == b.Key && a.Name == b.Name && a.Data == b.Data;
}

// The first entry whose meaning differs, or -1.
long FirstDifference(const Document& a, const Document& b) {
    const size_t common = std::min(a.Entries.size(), b.Entries.size());
    for (size_t i = 0; i < common; ++i)
        if (!SameMeaning(a.Entries[i], b.Entries[i])) return static_cast<long>(i);
    return a.Entries.size() == b.Entries.size() ? -1 : static_cast<long>(common);
}

// Every key the document names and every value it assigns, as its queries answer for them.
struct Answer {
    bool keyExists;
    std::optional<registry_file::ValueData> value;
};
std::vector<Answer> Answers(const Document& document, const Document& asked) {
    std::vector<Answer> answers;
    registry_file::KeyPath section;
    for (const Entry& entry : asked.Entries) {
        if (entry.Kind == registry_file::EntryKind::Key ||
            entry.Kind == registry_file::EntryKind::KeyDeletion) {
            section = entry.Key;
            answers.push_back({registry_file::KeyExists(document, entry.Key), std::nullopt});
        } else if ((entry.Kind == registry_file::EntryKind::Value ||
                    entry.Kind == registry_file::EntryKind::ValueDeletion) &&
                   !section.empty()) {
            answers.push_back({true, registry_file::FindValue(document, section, entry.Name)});
        }
    }
    return answers;
}

bool SameAnswers(const std::vector<Answer>& a, const std::vector<Answer>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].keyExists != b[i].keyExists || a[i].value != b[i].value) return false;
    return true;
}

}  // namespace

std::string CheckRegistryFileRoundTrip(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::optional<Document> read = registry_file::ParseDocument(bytes);
    if (!read) return {};

    // The bytes need not come back alike: line ends are written as the document notes them, so a
    // file that mixed them comes back with one kind (and a comment may lose a carriage return).
    const std::string written = registry_file::SerializeDocument(*read);
    const std::optional<Document> reread = registry_file::ParseDocument(written);
    if (!reread) return "the written file is refused when read again";
    if (const long at = FirstDifference(*read, *reread); at >= 0)
        return "entry " + std::to_string(at) + " means something else when read again";

    // A save: the settings key made when missing, one value set to a text taken from the file.
    Document edited = *read;
    const std::string text(bytes.substr(0, std::min<size_t>(bytes.size(), 24)));
    const registry_file::ValueData value{registry_values::kRegSz, registry_values::StringData(text)};
    registry_file::CreateKey(edited, kSettingsKey);
    registry_file::SetValue(edited, kSettingsKey, "edConnect", value);
    const std::string saved = registry_file::SerializeDocument(edited);
    const std::optional<Document> saveRead = registry_file::ParseDocument(saved);
    if (!saveRead) return "the file with a value set is refused when read again";
    if (!registry_file::KeyExists(*saveRead, kSettingsKey)) return "the settings key is missing after a save";
    if (registry_file::FindValue(*saveRead, kSettingsKey, "edConnect") != value)
        return "the value set does not read back as set";
    if (const long at = FirstDifference(edited, *saveRead); at >= 0)
        return "after a save, entry " + std::to_string(at) + " means something else when read again";

    // Every other key and value answers as before the save.
    std::vector<Answer> before = Answers(*read, *read);
    std::vector<Answer> after = Answers(*saveRead, *read);
    registry_file::KeyPath section;
    for (size_t i = 0, a = 0; i < read->Entries.size(); ++i) {
        const Entry& entry = read->Entries[i];
        if (entry.Kind == registry_file::EntryKind::Key ||
            entry.Kind == registry_file::EntryKind::KeyDeletion) {
            section = entry.Key;
            // The settings key and those above it may come into being; no other key may change.
            if (OnTheWayToSettingsKey(entry.Key)) before[a].keyExists = after[a].keyExists;
            ++a;
        } else if ((entry.Kind == registry_file::EntryKind::Value ||
                    entry.Kind == registry_file::EntryKind::ValueDeletion) &&
                   !section.empty()) {
            if (registry_file::SameKey(section, kSettingsKey) &&
                registry_file::SameName(entry.Name, "edConnect"))
                before[a].value = after[a].value;
            ++a;
        }
    }
    if (!SameAnswers(before, after)) return "a save changed another key or value";
    return {};
}
