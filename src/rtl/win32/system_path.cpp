// Long paths for the file calls: the "\\?\" form once a full path reaches MAX_PATH.
#include "rtl/win32/system_path.h"

#include <windows.h>

static_assert(MAX_PATH == 260, "the default limit of SystemPath is MAX_PATH");

#include "rtl/win32/wide_text.h"

std::wstring LongPathForm(const std::wstring& fullPath) {
    if (fullPath.starts_with(L"\\\\?\\") || fullPath.starts_with(L"\\\\.\\")) return fullPath;
    if (fullPath.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + fullPath.substr(2);
    if (fullPath.size() >= 3 && fullPath[1] == L':' && fullPath[2] == L'\\') return L"\\\\?\\" + fullPath;
    return fullPath;
}

std::wstring SystemPath(const std::string& path, size_t limit) {
    std::wstring wide = WideFromUtf8(path);
    if (wide.empty() || wide.starts_with(L"\\\\?\\")) return wide;
    // A short relative name can still have a full path past the limit: the length that counts is
    // the full path's.
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return wide;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return wide;
    full.resize(length);
    // MAX_PATH counts the terminating zero: a full path of MAX_PATH characters no longer fits.
    if (full.size() < limit) return wide;
    return LongPathForm(full);
}
