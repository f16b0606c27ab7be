// Making and undoing %XX escapes.
#include "engine/http/percent_encoding.h"

#include "rtl/text_encoding.h"

namespace engine {
// Undoes %XX escapes and makes them for bytes past ASCII, each in a single pass. The two are not
// inverses: encoding leaves "%" alone, so that escapes already present are not escaped twice.
std::string PercentDecoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text: "%41" gives 4 * 16 + 1 = 65, "A", while "%4" stays
        // as it is.
        const auto high = i + 2 < text.size() ? text_encoding::HexDigitValue(text[i + 1]) : std::nullopt;
        const auto low = i + 2 < text.size() ? text_encoding::HexDigitValue(text[i + 2]) : std::nullopt;
        if (text[i] == '%' && high && low) {
            decoded += static_cast<char>(*high * 16 + *low);
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

std::string PercentEncodedBeyondAscii(std::string_view text) {
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte past ASCII is negative and would pass the test below.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            encoded += c;
        } else {
            encoded += '%';
            encoded += text_encoding::HexDigit(byte >> 4, true);
            encoded += text_encoding::HexDigit(byte, true);
        }
    }
    return encoded;
}

}  // namespace engine
