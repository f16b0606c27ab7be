// Conversions between the program's UTF-8 texts and the UTF-16 the registry keeps its strings in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace registry_text {

// Every byte that does not start a well-formed UTF-8 sequence becomes U+FFFD, as the Windows
// conversion does, so the same text is stored the same way on both platforms.
std::u16string Utf8ToUtf16(std::string_view text);
// An unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// As Utf16ToUtf8, but an unpaired surrogate makes the conversion fail instead of being replaced.
std::optional<std::string> Utf16ToUtf8Exact(std::u16string_view text);

}  // namespace registry_text
