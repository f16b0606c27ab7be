// Reading a registry export file: its lines, and what each line means.
#include "registry/file/reg_parse.h"

#include <cstdint>

#include "registry/file/reg_text_encoding.h"
#include "registry/value_rules.h"
#include "rtl/ascii_text.h"
#include "rtl/text_encoding.h"

namespace registry_file {
namespace {

using ascii_text::StartsWithNoCase;
using ascii_text::TrimLeft;
using ascii_text::TrimRight;

// Reads 1 to maxDigits hexadecimal digits at the front of text.
std::optional<uint32_t> TakeHex(std::string_view& text, size_t maxDigits) {
    uint32_t value = 0;
    size_t digits = 0;
    for (; digits < text.size(); ++digits) {
        const auto digit = text_encoding::HexDigitValue(text[digits]);
        if (!digit) break;
        // The limit is checked only when another digit is there, so exactly maxDigits digits pass.
        // With a limit of 2, "ff," gives 255 and leaves ",", while "fff" fails and leaves the text
        // unmoved.
        if (digits == maxDigits) return std::nullopt;
        value = value * 16 + *digit;
    }
    if (digits == 0) return std::nullopt;
    text.remove_prefix(digits);
    return value;
}

// Turns the text into lines without their line ends; the line ends and the final line end are
// noted in the document.
std::vector<std::string> SplitLines(const std::string& text, Document& document) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        size_t length = end - start;
        const bool crlf = length > 0 && text[end - 1] == '\r';
        // Only the first line sets the flag for the whole document, while each line drops its own
        // CR. Without that, a stray CR would stay at the end of names and data.
        if (lines.empty()) document.CrLf = crlf;
        if (crlf) --length;
        lines.push_back(text.substr(start, length));
    }
    // After the last '\n', start is either at the end of the text, which means a final line end,
    // or at an unfinished last line that still has to be added.
    document.FinalLineEnd = start == text.size();
    if (!document.FinalLineEnd) lines.push_back(text.substr(start));
    // An empty file in UTF-16 is given the line ends regedit writes.
    if (lines.empty() && document.Encoding == TextEncoding::Utf16LeWithBom) document.CrLf = true;
    return lines;
}

// Reads a quoted text after its opening quote, up to the closing one.
std::optional<std::string> TakeQuoted(std::string_view& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // Leaves the caller just behind the closing quote. Running out of text without one
            // returns nothing and leaves the view unmoved.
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
    // The index is taken by reference so that HexBytes can move ParseDocument's loop over the
    // lines it uses up. All three arguments must outlive the parser.
    EntryParser(const std::vector<std::string>& lines, size_t& at, ParseError& error)
        : lines_(lines), at_(at), error_(error) {}

    bool Fail(const std::string& reason) {
        error_ = {at_ + 1, reason};
        return false;
    }

    bool KeyLine(std::string_view text, Entry& entry) {
        text = TrimRight(text);
        if (text.size() < 2 || text.back() != ']') return Fail("a key line without its closing bracket");
        // Drops both brackets. The opening one was seen by the caller, and the size test above
        // keeps the subtraction from going below zero.
        text = text.substr(1, text.size() - 2);
        entry.Kind = EntryKind::Key;
        if (!text.empty() && text.front() == '-') {
            entry.Kind = EntryKind::KeyDeletion;
            text.remove_prefix(1);
        }
        // For HKEY_CURRENT_USER\Software the first pass takes the root and moves past the
        // backslash; the second finds no backslash, takes Software and ends. A backslash at the
        // end leaves an empty part for the next pass, which fails.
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
        // Relies on the caller having ruled out blank lines, as front() needs a character. An '@'
        // leaves Name empty, the same as a quoted empty name does.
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
            // Takes the number apart from its lowest byte up, always into four bytes: "dword:1f"
            // gives 1f 00 00 00.
            for (int shift = 0; shift < 32; shift += 8)
                entry.Data.Bytes.push_back(static_cast<uint8_t>(*number >> shift));
        } else if (StartsWithNoCase(text, "hex")) {
            text.remove_prefix(3);
            entry.Data.Type = registry_values::kRegBinary;
            if (!text.empty() && text.front() == '(') {
                text.remove_prefix(1);
                const auto type = TakeHex(text, 8);
                // TakeHex stops at the first character that is no digit, so this one test catches
                // a missing number, a tenth of one too long, and a missing bracket alike:
                // "hex(2x):" stops at the x.
                if (!type || text.empty() || text.front() != ')')
                    return Fail("a hex type that is not 1 to 8 hexadecimal digits");
                text.remove_prefix(1);
                entry.Data.Type = *type;
            }
            if (text.empty() || text.front() != ':') return Fail("a hex value without ':'");
            text.remove_prefix(1);
            // HexBytes reads to the end of the data on its own, so the check for text after the
            // value below is not meant for this form.
            return HexBytes(text, entry);
        } else {
            return Fail("value data of no known form");
        }
        // Only blanks may follow, so "dword:1 x" is refused rather than read as 1 with the rest
        // dropped.
        if (!TrimRight(text).empty()) return Fail("text after the value");
        return true;
    }

    // Comma-separated bytes; a backslash at the end of a line continues them on the next.
    bool HexBytes(std::string_view text, Entry& entry) {
        while (true) {
            text = TrimLeft(text);
            // Ends the data wherever a line runs out without a backslash. This covers "hex:" with
            // no bytes, a comma after the last byte, and a blank line after a continuation.
            if (text.empty()) return true;
            if (text.front() == '\\' && TrimRight(text.substr(1)).empty()) {
                if (at_ + 1 >= lines_.size()) return Fail("hex data continued past the end of the file");
                ++at_;
                // Adding the raw line to this entry lets SerializeDocument write all its lines
                // again. Whatever the next line holds is read as hex data, even if it looks like a
                // key.
                entry.Lines.push_back(lines_[at_]);
                text = lines_[at_];
                continue;
            }
            const auto byte = TakeHex(text, 2);
            if (!byte) return Fail("hex data that is not bytes of 1 or 2 hexadecimal digits");
            entry.Data.Bytes.push_back(static_cast<uint8_t>(*byte));
            text = TrimLeft(text);
            // "01,02" and "01 , 02" both pass, while "01 02" fails. A backslash right after a byte
            // is left for the next pass, which decides whether it ends the line.
            if (!text.empty() && text.front() == ',')
                text.remove_prefix(1);
            else if (!text.empty() && text.front() != '\\')
                return Fail("hex bytes not separated by commas");
        }
    }

private:
    const std::vector<std::string>& lines_;
    size_t& at_;
    ParseError& error_;
};

}  // namespace

std::optional<Document> ParseDocument(std::string_view bytes, ParseError* error) {
    ParseError ignored;
    // Null is allowed for error; reports then go to a local that is thrown away. On success
    // nothing is written to it.
    ParseError& failure = error != nullptr ? *error : ignored;
    Document document;
    std::string reason;
    const auto decoded = DecodeText(bytes, document.Encoding, reason);
    if (!decoded) {
        failure = {0, reason};
        return std::nullopt;
    }
    // Must stay alive and unchanged through the loop, since the parser refers to it and text is a
    // view into it.
    const std::vector<std::string> lines = SplitLines(*decoded, document);
    bool headerSeen = false;
    bool inSection = false;
    for (size_t at = 0; at < lines.size(); ++at) {
        Entry entry;
        entry.Lines.push_back(lines[at]);
        const std::string_view text = TrimLeft(lines[at]);
        EntryParser parser(lines, at, failure);
        // Tested in this order so that front() is reached only with a character present, and so
        // that comments and blank lines are accepted above the header. A text of nothing else
        // passes without a header.
        if (TrimRight(text).empty()) {
            entry.Kind = EntryKind::Blank;
        } else if (text.front() == ';') {
            entry.Kind = EntryKind::Comment;
        } else if (!headerSeen) {
            if (TrimRight(text) != kHeaderLine) {
                parser.Fail("not a registry export file of version 5.00");
                return std::nullopt;
            }
            entry.Kind = EntryKind::Header;
            // From here on a second header line is no longer special: it is taken for a value and
            // fails.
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
        // The entry is added only once its line has been understood in full. Any failure returns
        // before this and gives up the whole document.
        document.Entries.push_back(std::move(entry));
    }
    return document;
}

}  // namespace registry_file
