// Parsing and writing the text of registry export files.
#include "registry/file/reg_format.h"

#include <cstdint>

#include "registry/utf16.h"
#include "registry/value_rules.h"

namespace regfile {
namespace {

// Turns the bytes of an export file into a list of entries and back, and builds the lines of new
// entries. ParseDocument has SplitText settle the encoding and line ends, then walks the lines in
// order and hands key and value lines to an EntryParser, which shares the loop's line index so
// that hex data can take several lines. An entry keeps its raw lines beside their parsed meaning.
// SerializeDocument writes the raw lines alone, so whoever changes an entry's meaning must replace
// its lines too, as the Make functions do by filling in both.
constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr size_t kHexLineWidth = 80;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The length test comes first, so a text shorter than the prefix fails at once and SameName gets
// two pieces of equal length.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && SameName(std::string(text.substr(0, prefix.size())), std::string(prefix));
}

// The -1 must stay outside 0 to 15: TakeHex takes any result of 0 or more as a digit and stops at
// the first one below.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads 1 to maxDigits hexadecimal digits at the front of text.
std::optional<uint32_t> TakeHex(std::string_view& text, size_t maxDigits) {
    uint32_t value = 0;
    size_t digits = 0;
    while (digits < text.size() && HexDigit(text[digits]) >= 0) {
        // One digit too many fails the whole read instead of splitting the run: with maxDigits 2,
        // "1a," gives 0x1a and leaves ",", while "1a2" fails. Callers pass at most 8, so the value
        // fits in 32 bits.
        if (++digits > maxDigits) return std::nullopt;
        value = value * 16 + static_cast<uint32_t>(HexDigit(text[digits - 1]));
    }
    if (digits == 0) return std::nullopt;
    // Text moves only once a number is complete; on both failures it stays where it was.
    text.remove_prefix(digits);
    return value;
}

// Turns the text into lines; the encoding, the line ends and the final line end are noted.
std::optional<std::vector<std::string>> SplitText(std::string_view bytes, Document& document, ParseError& error) {
    std::string text;
    // substr clips at the end of the input, so bytes shorter than the mark just do not match it.
    if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
        document.Encoding = TextEncoding::Utf16LeWithBom;
        bytes.remove_prefix(kUtf16LeBom.size());
        if (bytes.size() % 2 != 0) {
            error = {0, "UTF-16 text of an odd number of bytes"};
            return std::nullopt;
        }
        std::u16string wide;
        wide.reserve(bytes.size() / 2);
        // Low byte first. The casts to uint8_t stop a char above 0x7F from being sign-extended
        // over the high byte: E9 00 has to give 0x00E9, not 0xFFE9.
        for (size_t at = 0; at < bytes.size(); at += 2)
            wide += static_cast<char16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
        // Lines are split after the conversion, because the byte 0A can be half of another UTF-16
        // unit (U+010A is stored as 0A 01), while in UTF-8 it occurs only as a line feed.
        auto narrow = registry_text::Utf16ToUtf8Exact(wide);
        if (!narrow) {
            error = {0, "UTF-16 text with an unpaired surrogate"};
            return std::nullopt;
        }
        text = std::move(*narrow);
    } else {
        if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
            document.Encoding = TextEncoding::Utf8WithBom;
            bytes.remove_prefix(kUtf8Bom.size());
        }
        text = std::string(bytes);
    }
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t length = end - start;
        const bool crlf = length > 0 && text[end - 1] == '\r';
        // The first line alone decides what the document writes between all its lines. Later lines
        // still lose their own CR, so a file of mixed line ends comes back with uniform ones.
        if (lines.empty()) document.CrLf = crlf;
        if (crlf) --length;
        lines.push_back(text.substr(start, length));
    }
    // "a\n" leaves start at the end of the text, so no empty last line is added; "a\nb" leaves "b"
    // over, which becomes a line of its own. Empty text counts as having its final line end and
    // gives no lines.
    document.FinalLineEnd = start == text.size();
    if (!document.FinalLineEnd) lines.push_back(text.substr(start));
    if (lines.empty() && document.Encoding == TextEncoding::Utf16LeWithBom) document.CrLf = true;
    return lines;
}

// Reads a quoted text after its opening quote, up to the closing one.
std::optional<std::string> TakeQuoted(std::string_view& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // The view is moved past the closing quote only on success, so the caller goes on with
            // what follows: from a\"b"=1 this returns a"b and leaves =1.
            text.remove_prefix(i + 1);
            return out;
        }
        // \\ and \" are the escapes; a backslash before anything else is kept as it stands, so a
        // path typed by hand with single backslashes reads as typed.
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) c = text[++i];
        out += c;
    }
    return std::nullopt;
}

// Parses one entry starting at lines[at]; at is moved past the lines it takes.
class EntryParser {
public:
    // Only references are held, so the lines, the index and the error must outlive the parser.
    // Moving at_ moves the caller's own loop index.
    EntryParser(const std::vector<std::string>& lines, size_t& at, ParseError& error)
        : lines_(lines), at_(at), error_(error) {}

    // The index counts from 0 and the reported line from 1. Inside continued hex data at_ has
    // already moved on, so the error names the continuation line. The result is false so that
    // callers can return it directly.
    bool Fail(const std::string& reason) {
        error_ = {at_ + 1, reason};
        return false;
    }

    bool KeyLine(std::string_view text, Entry& entry) {
        text = TrimRight(text);
        // The caller has seen the opening bracket. Two characters are the least that keeps size()
        // - 2 from wrapping around. Only the last character is tested, so a ']' inside a name
        // stays part of it.
        if (text.size() < 2 || text.back() != ']') return Fail("a key line without its closing bracket");
        text = text.substr(1, text.size() - 2);
        entry.Kind = EntryKind::Key;
        if (!text.empty() && text.front() == '-') {
            entry.Kind = EntryKind::KeyDeletion;
            text.remove_prefix(1);
        }
        // Cuts the path at each backslash: [-HKEY_CURRENT_USER\Software] becomes a KeyDeletion
        // with the names HKEY_CURRENT_USER and Software. "[]", a doubled backslash and one before
        // the closing bracket all give an empty part and fail.
        while (true) {
            const size_t slash = text.find('\\');
            const std::string_view part = text.substr(0, slash);
            if (part.empty()) return Fail("a key path with an empty name");
            entry.Key.emplace_back(part);
            if (slash == std::string_view::npos) break;
            text.remove_prefix(slash + 1);
        }
        return true;
    }

    bool ValueLine(std::string_view text, Entry& entry) {
        // The text must not be empty here; ParseDocument has sorted out blank lines before. For
        // '@' the entry's Name is left empty, which is also how MakeValueEntry recognises the
        // value to write as "@=".
        if (text.front() == '@') {
            text.remove_prefix(1);
        } else if (text.front() == '"') {
            text.remove_prefix(1);
            auto name = TakeQuoted(text);
            if (!name) return Fail("a value name without its closing quote");
            entry.Name = std::move(*name);
        } else {
            return Fail("neither a key, a value nor a comment");
        }
        text = TrimLeft(text);
        if (text.empty() || text.front() != '=') return Fail("a value name without '='");
        text = TrimLeft(text.substr(1));
        entry.Kind = EntryKind::Value;
        if (!text.empty() && text.front() == '-') {
            entry.Kind = EntryKind::ValueDeletion;
            text.remove_prefix(1);
        } else if (!text.empty() && text.front() == '"') {
            text.remove_prefix(1);
            auto data = TakeQuoted(text);
            if (!data) return Fail("a string without its closing quote");
            entry.Data = {registry_values::kRegSz, registry_values::StringData(*data)};
        } else if (StartsWithNoCase(text, "dword:")) {
            text.remove_prefix(6);
            const auto number = TakeHex(text, 8);
            if (!number) return Fail("a dword that is not 1 to 8 hexadecimal digits");
            entry.Data.Type = registry_values::kRegDword;
            // Bytes are stored lowest first, and missing leading digits count as zeros:
            // "dword:102" gives 02 01 00 00.
            for (int shift = 0; shift < 32; shift += 8) entry.Data.Bytes.push_back(static_cast<uint8_t>(*number >> shift));
        } else if (StartsWithNoCase(text, "hex")) {
            text.remove_prefix(3);
            entry.Data.Type = registry_values::kRegBinary;
            if (!text.empty() && text.front() == '(') {
                text.remove_prefix(1);
                const auto type = TakeHex(text, 8);
                if (!type || text.empty() || text.front() != ')') return Fail("a hex type that is not 1 to 8 hexadecimal digits");
                text.remove_prefix(1);
                entry.Data.Type = *type;
            }
            if (text.empty() || text.front() != ':') return Fail("a hex value without ':'");
            text.remove_prefix(1);
            // Returns at once because HexBytes checks everything up to the end of the data itself,
            // perhaps on a later line, while text here still shows the first one.
            return HexBytes(text, entry);
        } else {
            return Fail("value data of no known form");
        }
        if (!TrimRight(text).empty()) return Fail("text after the value");
        return true;
    }

    // Comma-separated bytes; a backslash at the end of a line continues them on the next.
    bool HexBytes(std::string_view text, Entry& entry) {
        while (true) {
            text = TrimLeft(text);
            if (text.empty()) return true;
            // A backslash counts as a continuation only when nothing but blanks follows it.
            // Otherwise it reaches TakeHex, which finds no digit and fails.
            if (text.front() == '\\' && TrimRight(text.substr(1)).empty()) {
                if (at_ + 1 >= lines_.size()) return Fail("hex data continued past the end of the file");
                ++at_;
                // The continuation line is kept with this entry, since ParseDocument's loop will
                // step past it and it would otherwise be lost on writing.
                entry.Lines.push_back(lines_[at_]);
                text = lines_[at_];
                continue;
            }
            const auto byte = TakeHex(text, 2);
            if (!byte) return Fail("hex data that is not bytes of 1 or 2 hexadecimal digits");
            entry.Data.Bytes.push_back(static_cast<uint8_t>(*byte));
            text = TrimLeft(text);
            // A comma is needed only between two bytes on one line. The last byte may have one or
            // not, and so may a byte before a continuing backslash.
            if (!text.empty() && text.front() == ',') text.remove_prefix(1);
            else if (!text.empty() && text.front() != '\\') return Fail("hex bytes not separated by commas");
        }
    }

private:
    const std::vector<std::string>& lines_;
    size_t& at_;
    ParseError& error_;
};

// The reverse of TakeQuoted: C:\dir is written as C:\\dir and read back as C:\dir.
void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
}

// The text of string data when it can be written between quotes and read back to the same bytes:
// whole UTF-16 characters, one terminating zero and no other, no line breaks.
std::optional<std::string> QuotableText(const std::vector<uint8_t>& bytes) {
    // Two bytes are the least, as the terminating zero alone takes that much; 00 00 is the empty
    // string and is written as "". This also makes the wide.back() below valid.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) return std::nullopt;
    std::u16string wide;
    for (size_t at = 0; at < bytes.size(); at += 2) wide += static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8));
    if (wide.back() != 0) return std::nullopt;
    wide.pop_back();
    // A line break between the quotes would cut the entry in two when SplitText reads it, and an
    // inner zero has no escape. Such data goes out as hex instead.
    for (const char16_t unit : wide)
        if (unit == 0 || unit == '\n' || unit == '\r') return std::nullopt;
    return registry_text::Utf16ToUtf8Exact(wide);
}

// The line passed in already holds the name and the hex prefix. Empty data adds nothing to it, and
// HexBytes reads that back as no bytes.
void AppendHexBytes(Entry& entry, std::string line, const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        const bool last = i + 1 == bytes.size();
        // Room for "xx," and, unless this is the last byte, a closing backslash.
        if (line.size() + 3 + (last ? 0 : 1) > kHexLineWidth) {
            entry.Lines.push_back(line + "\\");
            line = "  ";
        }
        line += digits[bytes[i] >> 4];
        line += digits[bytes[i] & 0xF];
        if (!last) line += ',';
    }
    entry.Lines.push_back(line);
}

std::string EncodeText(const std::string& text, TextEncoding encoding) {
    if (encoding == TextEncoding::Utf8) return text;
    if (encoding == TextEncoding::Utf8WithBom) return std::string(kUtf8Bom) + text;
    // Whatever is not one of the two UTF-8 encodings is written as UTF-16, low byte first, with
    // the mark that SplitText took off put back.
    std::string out(kUtf16LeBom);
    for (const char16_t unit : registry_text::Utf8ToUtf16(text)) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

}  // namespace

std::optional<Document> ParseDocument(std::string_view bytes, ParseError* error) {
    ParseError ignored;
    // Gives the code below one place to report to even when the caller passed null. It is written
    // only on failure, so a caller's error keeps its old content on success.
    ParseError& failure = error != nullptr ? *error : ignored;
    Document document;
    const auto lines = SplitText(bytes, document, failure);
    if (!lines) return std::nullopt;
    bool headerSeen = false;
    bool inSection = false;
    for (size_t at = 0; at < lines->size(); ++at) {
        Entry entry;
        entry.Lines.push_back((*lines)[at]);
        // The view points into lines, not into entry.Lines, which grows while hex data is
        // continued.
        const std::string_view text = TrimLeft((*lines)[at]);
        EntryParser parser(*lines, at, failure);
        // The order of these tests matters. Blank lines go first so that front() has a character
        // to read, and comments come before the header test so that they may stand above the
        // header.
        if (TrimRight(text).empty()) {
            entry.Kind = EntryKind::Blank;
        } else if (text.front() == ';') {
            entry.Kind = EntryKind::Comment;
        } else if (!headerSeen) {
            if (TrimRight(text) != kHeader) {
                parser.Fail("not a registry export file of version 5.00");
                return std::nullopt;
            }
            entry.Kind = EntryKind::Header;
            headerSeen = true;
        } else if (text.front() == '[') {
            if (!parser.KeyLine(text, entry)) return std::nullopt;
            inSection = true;
        } else if (!inSection) {
            parser.Fail("a value before the first key");
            return std::nullopt;
        } else if (!parser.ValueLine(text, entry)) {
            return std::nullopt;
        }
        document.Entries.push_back(std::move(entry));
    }
    return document;
}

std::string SerializeDocument(const Document& document) {
    const char* lineEnd = document.CrLf ? "\r\n" : "\n";
    // Line ends go between the lines, and after the last one only when the file had one there.
    std::string text;
    // Text being empty would not do as the test, because the first line may itself be empty and
    // still needs a line end after it.
    bool anyLine = false;
    for (const Entry& entry : document.Entries)
        for (const std::string& line : entry.Lines) {
            if (anyLine) text.append(lineEnd);
            text.append(line);
            anyLine = true;
        }
    if (anyLine && document.FinalLineEnd) text.append(lineEnd);
    return EncodeText(text, document.Encoding);
}

Entry MakeHeaderEntry() {
    Entry entry;
    entry.Kind = EntryKind::Header;
    entry.Lines.emplace_back(kHeader);
    return entry;
}

Entry MakeBlankEntry() {
    Entry entry;
    // The one empty line has to be added, as an entry without lines would leave no trace in the
    // written text.
    entry.Lines.emplace_back();
    return entry;
}

Entry MakeKeyEntry(const KeyPath& key) {
    Entry entry;
    entry.Kind = EntryKind::Key;
    entry.Key = key;
    std::string line = "[";
    // Names are joined without escapes because KeyLine takes none. The key needs at least one
    // name, as "[]" would be refused on reading.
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
        static const char digits[] = "0123456789abcdef";
        line += "dword:";
        // Goes from the highest byte down, since the data is stored lowest first: 02 01 00 00
        // becomes 00000102.
        for (int i = 3; i >= 0; --i) line.append({digits[data.Bytes[static_cast<size_t>(i)] >> 4], digits[data.Bytes[static_cast<size_t>(i)] & 0xF]});
        entry.Lines.push_back(line);
    } else {
        static const char digits[] = "0123456789abcdef";
        if (data.Type == registry_values::kRegBinary) {
            line += "hex:";
        } else {
            std::string type;
            // Digits come out lowest first and are put in front, so 0x1a gives "a" and then "1a".
            // The test for an empty text makes type 0 come out as "0" rather than as nothing.
            for (uint32_t rest = data.Type; type.empty() || rest != 0; rest >>= 4) type.insert(type.begin(), digits[rest & 0xF]);
            line += "hex(" + type + "):";
        }
        AppendHexBytes(entry, line, data.Bytes);
    }
    return entry;
}

}  // namespace regfile
