// Text at the edge of the Windows API: UTF-8 inside the program, UTF-16 for the wide-character
// calls, by the rules of rtl/text_encoding.h.
#pragma once

#include <string>

// Ill-formed UTF-8 sequences become U+FFFD, so a text always reaches the system.
std::wstring WideFromUtf8(const std::string& text);
// Unpaired surrogates become U+FFFD.
std::string Utf8FromWide(const std::wstring& text);
std::string Utf8FromWide(const wchar_t* text, size_t length);
