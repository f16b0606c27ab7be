// Default paths on Windows: the local file the form offers is in C:\Downloads; the netrc file is
// in the home folder, as curl finds it.
#include "rtl/paths.h"

#include <windows.h>

#include "rtl/win32/wide_text.h"

namespace {

// The variable's value, empty when it is not set.
std::wstring Variable(const wchar_t* name) {
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length < size ? length : 0);
    return value;
}

}  // namespace

std::string DefaultLocalFilePath(const std::string& fileName) { return "C:\\Downloads\\" + fileName; }

std::string DefaultNetrcPath() {
    std::wstring home = Variable(L"HOME");
    if (home.empty()) home = Variable(L"USERPROFILE");
    if (home.empty()) return {};
    const std::wstring dotted = home + L"\\.netrc";
    if (GetFileAttributesW(dotted.c_str()) != INVALID_FILE_ATTRIBUTES) return Utf8FromWide(dotted);
    return Utf8FromWide(home + L"\\_netrc");
}
