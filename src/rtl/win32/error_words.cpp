// The system's words over the Windows API: FormatMessage's sentence for the code, in the user's
// language.
#include "rtl/error_words.h"

#include <windows.h>

#include "rtl/win32/wide_text.h"

namespace os {

std::string ErrorWords(int code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) return "error " + std::to_string(code);
    std::string words = Utf8FromWide(text, length);
    LocalFree(text);
    // The sentence ends in a line break.
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == ' '))
        words.pop_back();
    return words;
}

}  // namespace os
