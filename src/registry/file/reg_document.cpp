// Queries and edits of a registry export file held in memory.
#include "registry/file/reg_document.h"

#include "registry/file/reg_entry_lines.h"
#include "rtl/ascii_text.h"

namespace registry_file {
namespace {

// Whether key is ancestor itself or lies below it.
bool IsWithin(const KeyPath& key, const KeyPath& ancestor) {
    // Besides ruling out a shorter key, this keeps key[i] in range below. An empty ancestor
    // matches every key.
    if (ancestor.size() > key.size()) return false;
    for (size_t i = 0; i < ancestor.size(); ++i)
        if (!SameName(key[i], ancestor[i])) return false;
    return true;
}

// Where a value stands after the whole file has been read.
struct ValueTrace {
    long InForce = -1;          // the assignment that gives the value, if any
    long LastSection = -1;      // the key's last section header
    long LastKeyDeletion = -1;  // the last deletion of the key or of a key above it
};

// One pass from top to bottom, so a later entry overrides an earlier one. The results are indexes
// into Entries and go stale once an entry is inserted before them.
ValueTrace TraceValue(const Document& document, const KeyPath& key, const std::string& name) {
    ValueTrace trace;
    bool inKey = false;
    for (size_t i = 0; i < document.Entries.size(); ++i) {
        const Entry& entry = document.Entries[i];
        const long at = static_cast<long>(i);
        switch (entry.Kind) {
            case EntryKind::Key:
                inKey = SameKey(entry.Key, key);
                if (inKey) trace.LastSection = at;
                break;
            case EntryKind::KeyDeletion:
                inKey = false;  // values under a deletion are not imported
                // Deleting a parent counts too: [-A\B] ends a value of A\B\C. LastSection stays as
                // it is, so SetValue has to compare it with LastKeyDeletion.
                if (IsWithin(key, entry.Key)) trace.InForce = -1, trace.LastKeyDeletion = at;
                break;
            case EntryKind::Value:
                if (inKey && SameName(entry.Name, name)) trace.InForce = at;
                break;
            case EntryKind::ValueDeletion:
                // Only the value goes; the section stays in force, so SetValue can still add to
                // it, below this line.
                if (inKey && SameName(entry.Name, name)) trace.InForce = -1;
                break;
            default: break;
        }
    }
    return trace;
}

// After the last value of the section that starts at header, or right after the header.
size_t SectionInsertPoint(const Document& document, size_t header) {
    size_t point = header + 1;
    for (size_t i = header + 1; i < document.Entries.size(); ++i) {
        const EntryKind kind = document.Entries[i].Kind;
        if (kind == EntryKind::Key || kind == EntryKind::KeyDeletion) break;
        // Blank lines and comments don't move the point, so those that trail the section stay
        // behind the new value. With the header at 4, a value at 5, a blank at 6 and the next key
        // at 7, the point is 6.
        if (kind == EntryKind::Value || kind == EntryKind::ValueDeletion) point = i + 1;
    }
    return point;
}

void EnsureHeader(Document& document) {
    for (const Entry& entry : document.Entries)
        if (entry.Kind == EntryKind::Header) return;
    // Shifts every existing entry by two, so indexes taken earlier no longer hold.
    document.Entries.insert(document.Entries.begin(), {MakeHeaderEntry(), MakeBlankEntry()});
}

void AppendSection(Document& document, const KeyPath& key, std::vector<Entry> values) {
    EnsureHeader(document);
    // EnsureHeader leaves at least one entry, so back() is valid even for a document that began
    // empty.
    if (document.Entries.back().Kind != EntryKind::Blank) document.Entries.push_back(MakeBlankEntry());
    document.Entries.push_back(MakeKeyEntry(key));
    for (Entry& value : values) document.Entries.push_back(std::move(value));
    document.FinalLineEnd = true;
}

}  // namespace

bool SameName(const std::string& a, const std::string& b) { return ascii_text::EqualNoCase(a, b); }

// With equal lengths, the prefix test in IsWithin covers the whole path.
bool SameKey(const KeyPath& a, const KeyPath& b) { return a.size() == b.size() && IsWithin(a, b); }

bool KeyExists(const Document& document, const KeyPath& key) {
    bool exists = false;
    for (const Entry& entry : document.Entries) {
        // The arguments swap roles between the two tests: a section at or below the key creates
        // it, while a deletion at or above the key removes it.
        if (entry.Kind == EntryKind::Key && IsWithin(entry.Key, key)) exists = true;
        if (entry.Kind == EntryKind::KeyDeletion && IsWithin(key, entry.Key)) exists = false;
    }
    return exists;
}

std::optional<ValueData> FindValue(const Document& document, const KeyPath& key, const std::string& name) {
    const ValueTrace trace = TraceValue(document, key, name);
    if (trace.InForce < 0) return std::nullopt;
    return document.Entries[static_cast<size_t>(trace.InForce)].Data;
}

bool CreateKey(Document& document, const KeyPath& key) {
    // A key that exists only through a section of a subkey also counts, so it gets no section of
    // its own here.
    if (KeyExists(document, key)) return false;
    AppendSection(document, key, {});
    return true;
}

void SetValue(Document& document, const KeyPath& key, const std::string& name, const ValueData& data) {
    Entry entry = MakeValueEntry(name, data);
    const ValueTrace trace = TraceValue(document, key, name);
    if (trace.InForce >= 0) {
        // Replaces all physical lines of the old entry, and the name takes the caller's spelling.
        document.Entries[static_cast<size_t>(trace.InForce)] = std::move(entry);
    } else if (trace.LastSection >= 0 && trace.LastSection > trace.LastKeyDeletion) {
        // A section at 2 followed by a deletion at 5 doesn't get here: a value added to it would
        // be wiped by that deletion on import.
        const size_t point = SectionInsertPoint(document, static_cast<size_t>(trace.LastSection));
        // The new entry becomes the last line, so the line end state of the old last line no
        // longer applies.
        if (point == document.Entries.size()) document.FinalLineEnd = true;
        document.Entries.insert(document.Entries.begin() + static_cast<long>(point), std::move(entry));
    } else {
        std::vector<Entry> values;
        values.push_back(std::move(entry));
        AppendSection(document, key, std::move(values));
    }
}

}  // namespace registry_file
