// Wide-character strings for the Windows API, converted by the runtime's own rules so that a text
// is turned into UTF-16 the same way for the system as for the registry file on Linux.
#include "rtl/win32/wide_text.h"

#include "rtl/text_encoding.h"

// wchar_t is one UTF-16 code unit on Windows.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

std::wstring WideFromUtf8(const std::string& text) {
    const std::u16string units = text_encoding::Utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

std::string Utf8FromWide(const wchar_t* text, size_t length) {
    return text_encoding::Utf16ToUtf8(std::u16string(text, text + length));
}

std::string Utf8FromWide(const std::wstring& text) { return Utf8FromWide(text.data(), text.size()); }
