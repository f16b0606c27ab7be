// UTF-8 and UTF-16 conversions for registry strings.
#include "registry/utf16.h"

#include <cstdint>

namespace registry_text {
namespace {

// Converts between UTF-8 and UTF-16 one code point at a time. Towards UTF-16, a sequence is
// decoded, the position moves on by the length consumed, and one unit or a surrogate pair is
// emitted. The other direction joins pairs and writes one to four bytes per code point. Both
// public functions towards UTF-8 share one loop and differ only in what an unpaired surrogate
// does. Nothing is kept between calls.
constexpr char32_t kReplacement = 0xFFFD;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one sequence at text[at]; returns the code point and sets length, or U+FFFD with
// length 1 when the bytes are not a well-formed sequence (overlong forms and surrogates included).
char32_t DecodeUtf8(std::string_view text, size_t at, size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    // Set before any check, so each rejection consumes only the lead byte and the caller's loop
    // still advances. The bytes E2 82 41 thus give U+FFFD twice and then "A".
    length = 1;
    if (lead < 0x80) return lead;
    size_t count = 0;
    char32_t point = 0;
    char32_t smallest = 0;
    if ((lead & 0xE0) == 0xC0) {
        // The lead byte's low bits start the code point; smallest is the lowest one that needs
        // this many bytes.
        count = 1, point = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 2, point = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 3, point = lead & 0x07, smallest = 0x10000;
    } else {
        // A continuation byte with no lead before it ends up here, as do F8 to FF.
        return kReplacement;
    }
    if (at + count >= text.size()) return kReplacement;  // the sequence is cut short
    for (size_t i = 1; i <= count; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        if (!IsContinuation(next)) return kReplacement;
        // Each following byte adds six bits: E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        point = (point << 6) | (next & 0x3F);
    }
    // The overlong C0 80 decodes to 0, below its smallest value of 0x80, and is refused here.
    if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) return kReplacement;
    length = count + 1;
    return point;
}

void AppendUtf8(std::string& out, char32_t point) {
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Converts, replacing unpaired surrogates when replace is set; fails at the first one otherwise.
std::optional<std::string> ToUtf8(std::u16string_view text, bool replace) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // The low half is already used; without this step it would be met again as unpaired.
            ++i;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            if (!replace) return std::nullopt;
            AppendUtf8(out, kReplacement);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        size_t length = 0;
        const char32_t point = DecodeUtf8(text, at, length);
        at += length;
        if (point < 0x10000) {
            out += static_cast<char16_t>(point);
        } else {
            // Taking off 0x10000 leaves at most 20 bits, the upper ten for the high surrogate and
            // the lower ten for the low one.
            out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// With replace set, ToUtf8 has no path that returns nullopt, so the dereference has a value.
std::string Utf16ToUtf8(std::u16string_view text) { return *ToUtf8(text, true); }

std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view text) { return ToUtf8(text, false); }

}  // namespace registry_text
