// UTF-8 and UTF-16 conversions, UTF-16LE bytes and hexadecimal digits.
#include "rtl/text_encoding.h"

namespace text_encoding {
namespace {

// Converts between UTF-8 and UTF-16 one code point at a time, and between UTF-16 units and
// little-endian bytes. Towards UTF-16, DecodeUtf8 reports how many bytes it used, at least one
// even for ill-formed text, so the loop in Utf8ToUtf16 moves on at every step. Towards UTF-8,
// ToUtf8 joins surrogate pairs and passes each code point to AppendUtf8. Packing and unpacking
// bytes look at single units and do not check surrogate pairing.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one sequence at text[at]; returns the code point and sets length. When the bytes are
// not a well-formed sequence, returns U+FFFD for its maximal part: the lead and the bytes after it
// that could still continue a well-formed sequence (overlong forms, surrogates and code points
// past U+10FFFF never can), or the single byte that starts none.
char32_t DecodeUtf8(std::string_view text, size_t at, size_t& length) {
    const auto lead = static_cast<unsigned char>(text[at]);
    length = 1;
    if (lead < 0x80) return lead;
    size_t count = 0;
    char32_t point = 0;
    unsigned char low = 0x80;  // the range the next byte must be in
    unsigned char high = 0xBF;
    // C0 and C1 are left out because they could only start overlong forms of ASCII; they end in
    // the last branch as single bad bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1, point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2, point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // below: overlong
        if (lead == 0xED) high = 0x9F;  // above: a surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3, point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // below: overlong
        if (lead == 0xF4) high = 0x8F;  // above: past U+10FFFF
    } else {
        return kReplacement;
    }
    for (size_t i = 1; i <= count; ++i) {
        // Past the end of the text the next byte counts as 0, which is below every allowed range,
        // so a sequence cut short ends here without reading outside the view.
        const auto next = at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0;
        if (next < low || next > high) {
            // The offending byte is not consumed, as it may start a sequence itself. E2 82 41
            // gives one U+FFFD of length 2 and then "A"; ED A0 80 fails at A0 with length 1, and
            // A0 and 80 then fail alone, three U+FFFD in all.
            length = i;
            return kReplacement;
        }
        point = (point << 6) | (next & 0x3F);
        // Only the byte right after the lead has a narrowed range; later ones may be anything from
        // 80 to BF.
        low = 0x80, high = 0xBF;
    }
    length = count + 1;
    return point;
}

// Picks the shortest form and does not test for surrogates, so callers must pass real code points.
// U+20AC takes the three-byte branch: E2, 82, AC.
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
            // Each half carries ten bits above 0x10000: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = U+1F600.
            AppendUtf8(out,
                       0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            // The low half is used up here; without this step it would be met again as unpaired.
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

// The bytes may be plain char, which can be signed: without the casts to uint8_t, a low byte of 80
// or more would set the bits of the high byte too.
template <class Byte>
std::u16string Unpack(const Byte* bytes, size_t size) {
    std::u16string units;
    units.reserve(size / 2);
    // Testing at + 1 rather than size - 1 keeps an empty input from wrapping round.
    for (size_t at = 0; at + 1 < size; at += 2)
        units += static_cast<char16_t>(static_cast<uint8_t>(bytes[at]) |
                                       (static_cast<uint8_t>(bytes[at + 1]) << 8));
    return units;
}

template <class Bytes>
void Pack(Bytes& bytes, std::u16string_view units) {
    using Byte = typename Bytes::value_type;
    // Units are appended after what the container already holds, so its present size counts
    // towards the room.
    bytes.reserve(bytes.size() + units.size() * 2);
    for (const char16_t unit : units) {
        // Shifts and masks fix the order whatever the machine's own: 0x20AC is stored as AC 20.
        bytes.push_back(static_cast<Byte>(unit & 0xFF));
        bytes.push_back(static_cast<Byte>(unit >> 8));
    }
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
            // The reverse of the joining in ToUtf8: the 20 bits left after taking off 0x10000 are
            // split, the upper ten into the high half.
            out += static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
        }
    }
    return out;
}

// With replace set ToUtf8 has no failing path, so the result can be dereferenced unchecked.
std::string Utf16ToUtf8(std::u16string_view text) { return *ToUtf8(text, true); }

std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view text) { return ToUtf8(text, false); }

std::u16string UnpackUtf16Le(std::string_view bytes) { return Unpack(bytes.data(), bytes.size()); }

std::u16string UnpackUtf16Le(const std::vector<uint8_t>& bytes) { return Unpack(bytes.data(), bytes.size()); }

void AppendUtf16Le(std::string& bytes, std::u16string_view units) { Pack(bytes, units); }

void AppendUtf16Le(std::vector<uint8_t>& bytes, std::u16string_view units) { Pack(bytes, units); }

std::optional<char32_t> WellFormedUtf8(std::string_view text, size_t at, size_t& length) {
    const char32_t point = DecodeUtf8(text, at, length);
    // U+FFFD stands for itself only when its own three bytes are there.
    if (point == kReplacement && text.substr(at, length) != "\xEF\xBF\xBD") {
        length = 1;
        return std::nullopt;
    }
    return point;
}

std::string EscapeControls(std::string_view text, bool keepLineFeeds) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&out](std::string_view bytes) {
        for (const char byte : bytes) out += "\\x" + LowerHex(static_cast<unsigned char>(byte), 2);
    };
    for (size_t at = 0; at < text.size();) {
        size_t length = 1;
        const std::optional<char32_t> point = WellFormedUtf8(text, at, length);
        const bool control = !point || *point < 0x20 || (*point >= 0x7F && *point <= 0x9F);
        if (control && !(keepLineFeeds && point == U'\n'))
            escape(text.substr(at, length));
        else
            out.append(text.substr(at, length));
        at += length;
    }
    return out;
}

std::optional<uint8_t> HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

char HexDigit(unsigned value, bool upper) {
    return (upper ? "0123456789ABCDEF" : "0123456789abcdef")[value & 0xF];
}

std::string LowerHex(uint32_t value, size_t width) {
    std::string digits;
    for (uint32_t rest = value; rest != 0; rest >>= 4) digits.insert(digits.begin(), HexDigit(rest));
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::string LowerHex(std::span<const uint8_t> bytes) {
    std::string digits;
    digits.reserve(2 * bytes.size());
    for (const uint8_t byte : bytes) {
        digits += HexDigit(byte >> 4);
        digits += HexDigit(byte);
    }
    return digits;
}

std::string Base64(std::string_view bytes) {
    static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        uint32_t group = static_cast<uint32_t>(static_cast<uint8_t>(bytes[i])) << 16;
        if (left > 1) group |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + 1])) << 8;
        if (left > 2) group |= static_cast<uint8_t>(bytes[i + 2]);
        text += kDigits[group >> 18 & 63];
        text += kDigits[group >> 12 & 63];
        text += left > 1 ? kDigits[group >> 6 & 63] : '=';
        text += left > 2 ? kDigits[group & 63] : '=';
    }
    return text;
}

}  // namespace text_encoding
