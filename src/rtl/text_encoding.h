// Texts as the program holds them (UTF-8) and as other parts of the system keep them: UTF-16 for
// the registry and the wide-character API, UTF-16LE bytes in files and value data, hexadecimal
// digits in numbers written as text, and text made safe to show on a terminal.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace text_encoding {

// An ill-formed UTF-8 sequence becomes U+FFFD for each of its maximal parts, as the Unicode
// Standard recommends: a sequence cut short is one U+FFFD, and each byte of an overlong form, an
// encoded surrogate or a code point past U+10FFFF is one. So any text can be handed on.
std::u16string Utf8ToUtf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// As Utf16ToUtf8, but an unpaired surrogate makes the conversion fail instead of being replaced.
std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view text);

// Code units stored two bytes each, the low byte first. A last odd byte is no unit and is left
// out; a caller to whom that matters looks at the byte count itself.
std::u16string UnpackUtf16Le(std::string_view bytes);
std::u16string UnpackUtf16Le(const std::vector<uint8_t>& bytes);
void AppendUtf16Le(std::string& bytes, std::u16string_view units);
void AppendUtf16Le(std::vector<uint8_t>& bytes, std::u16string_view units);

// The code point of the well-formed UTF-8 sequence at text[at], and its length in bytes; nothing
// (with length 1) when the byte there starts none.
std::optional<char32_t> WellFormedUtf8(std::string_view text, size_t at, size_t& length);

// The text as a terminal may show it: each byte that could steer the terminal is written as
// \xNN, so that nothing a server sends or a file's name holds can move the cursor, clear the
// screen or set the window's title. Those are the C0 controls (the line feed too, unless
// keepLineFeeds), DEL, the two bytes of each C1 control, and each byte that starts no well-formed
// UTF-8 sequence.
std::string EscapeControls(std::string_view text, bool keepLineFeeds);

// The value of a hexadecimal digit in either case, or nothing for any other character.
std::optional<uint8_t> HexDigitValue(char c);
// The digit for a value from 0 to 15, in lower case or in upper case.
char HexDigit(unsigned value, bool upper = false);
// The value in lower-case hexadecimal digits, with leading zeros up to the width.
std::string LowerHex(uint32_t value, size_t width);
// Each byte as two lower-case hexadecimal digits, as digests are written.
std::string LowerHex(std::span<const uint8_t> bytes);
// The bytes in base64 (RFC 4648, 4), padded with "=".
std::string Base64(std::string_view bytes);

}  // namespace text_encoding
