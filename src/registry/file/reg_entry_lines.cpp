// Header, blank, key and value lines as regedit writes them, for entries the accessor adds.
#include "registry/file/reg_entry_lines.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "registry/value_rules.h"
#include "rtl/text_encoding.h"

namespace registry_file {
namespace {

constexpr size_t kHexLineWidth = 80;

void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
}

// The text of string data when it can be written between quotes and read back to the same bytes:
// whole UTF-16 characters, one terminating zero and no other, no line breaks.
std::optional<std::string> QuotableText(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    std::u16string units = text_encoding::UnpackUtf16Le(bytes);
    if (units.back() != 0) return std::nullopt;
    units.pop_back();
    for (const char16_t unit : units)
        if (unit == 0 || unit == '\n' || unit == '\r') return std::nullopt;
    return text_encoding::Utf16ToUtf8Exact(units);
}

void AppendHexBytes(Entry& entry, std::string line, const std::vector<uint8_t>& bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool last = i + 1 == bytes.size();
        // Room for "xx," and, unless this is the last byte, a closing backslash.
        if (line.size() + 3 + (last ? 0 : 1) > kHexLineWidth) {
            entry.Lines.push_back(line + "\\");
            line = "  ";
        }
        line += text_encoding::LowerHex(bytes[i], 2);
        if (!last) line += ',';
    }
    entry.Lines.push_back(line);
}

}  // namespace

Entry MakeHeaderEntry() {
    Entry entry;
    entry.Kind = EntryKind::Header;
    entry.Lines.emplace_back(kHeaderLine);
    return entry;
}

Entry MakeBlankEntry() {
    Entry entry;
    entry.Lines.emplace_back();
    return entry;
}

Entry MakeKeyEntry(const KeyPath& key) {
    Entry entry;
    entry.Kind = EntryKind::Key;
    entry.Key = key;
    std::string line = "[";
    for (size_t i = 0; i < key.size(); ++i) line.append(i > 0 ? "\\" : "").append(key[i]);
    entry.Lines.push_back(line + "]");
    return entry;
}

Entry MakeValueEntry(const std::string& name, const ValueData& data) {
    Entry entry;
    entry.Kind = EntryKind::Value;
    entry.Name = name;
    entry.Data = data;
    std::string line;
    if (name.empty()) {
        line = "@=";
    } else {
        line = "\"";
        AppendEscaped(line, name);
        line += "\"=";
    }
    const auto quotable = data.Type == registry_values::kRegSz ? QuotableText(data.Bytes) : std::nullopt;
    if (quotable) {
        line += '"';
        AppendEscaped(line, *quotable);
        entry.Lines.push_back(line + '"');
    } else if (data.Type == registry_values::kRegDword && data.Bytes.size() == 4) {
        uint32_t number = 0;
        for (size_t i = 4; i-- > 0;) number = (number << 8) | data.Bytes[i];
        entry.Lines.push_back(line + "dword:" + text_encoding::LowerHex(number, 8));
    } else {
        line += data.Type == registry_values::kRegBinary
                    ? std::string("hex:")
                    : "hex(" + text_encoding::LowerHex(data.Type, 1) + "):";
        AppendHexBytes(entry, line, data.Bytes);
    }
    return entry;
}

}  // namespace registry_file
