// The folder calls over the Windows API, long paths by their "\\?\" form (rtl/win32/system_path):
// an entry's own attributes (a link's, not its target's),
// where a path leads from the handle of what it opens (GetFinalPathNameByHandleW), and what a name
// in a folder may not be on Windows (the separators and characters of its paths, the names of
// devices, a trailing dot or space, which Windows drops).
#include "rtl/os_folder.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "rtl/win32/system_path.h"
#include "rtl/win32/wide_text.h"

namespace os {

int EntryExists(const std::string& path, bool& exists) {
    // A link's own attributes: it is there even when it leads nowhere. (Wine says a POSIX link that
    // leads nowhere is not there; CreateNewFile then refuses to make a file through it.)
    exists = GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (exists) return 0;
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    return static_cast<int>(error);
}

int EntryKindOf(const std::string& path, EntryKind& kind) {
    kind = EntryKind::None;
    const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : static_cast<int>(error);
    }
    // A symbolic link or a junction is a reparse point; a device opened by name is no plain file.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        kind = EntryKind::Link;
    else if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        kind = EntryKind::Other;
    else
        kind = EntryKind::PlainFile;
    return 0;
}

bool IsFolder(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

int ResolvePath(const std::string& path, std::string& resolved) {
    // Opening follows every link; a folder opens only with backup semantics.
    const HANDLE handle =
        CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    std::vector<wchar_t> name(MAX_PATH);
    DWORD length = 0;
    for (;;) {
        length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0 || length < name.size()) break;
        name.resize(length + 1);
    }
    const DWORD error = length == 0 ? GetLastError() : 0;
    CloseHandle(handle);
    if (length == 0) return static_cast<int>(error);
    std::wstring text(name.data(), length);
    // "\\?\C:\folder" for a drive, "\\?\UNC\server\share" for a share.
    if (text.rfind(L"\\\\?\\UNC\\", 0) == 0)
        text = L"\\" + text.substr(7);
    else if (text.rfind(L"\\\\?\\", 0) == 0)
        text = text.substr(4);
    resolved = Utf8FromWide(text);
    return 0;
}

char FolderSeparator() { return '\\'; }

std::string NamePartProblem(std::string_view part) {
    if (part.empty()) return "it has an empty part";
    for (const char c : part) {
        if (c == '\\') return "it holds a backslash, which separates folders here";
        if (c == ':') return "it holds a colon, which names a drive or a stream here";
        if (static_cast<unsigned char>(c) < 32 ||
            std::string_view("*?\"<>|").find(c) != std::string_view::npos)
            return "it holds a character that Windows does not allow in a name";
    }
    if (part.back() == '.' || part.back() == ' ')
        return "a part of it ends in a dot or a space, which Windows drops";
    // The names of devices, which stand for the device in any folder and with any extension.
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    std::transform(stem.begin(), stem.end(), stem.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    static const char* const kDevices[] = {"CON", "PRN", "AUX", "NUL"};
    bool device = std::find(std::begin(kDevices), std::end(kDevices), stem) != std::end(kDevices);
    if (stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) && stem[3] >= '1' &&
        stem[3] <= '9')
        device = true;
    if (device) return "it names a device on Windows";
    return {};
}

int MakeFolder(const std::string& path) {
    // A new folder's name leaves room for the 8.3 name of a file in it: 12 characters fewer.
    const std::wstring wide = SystemPath(path, MAX_PATH - 12);
    if (CreateDirectoryW(wide.c_str(), nullptr)) return 0;
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (error == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return 0;
    return static_cast<int>(error);
}

int CreateNewFile(const std::string& path) {
    // CREATE_NEW fails on any entry of the name, a link that leads nowhere too.
    const HANDLE file = CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return static_cast<int>(GetLastError());
    return CloseHandle(file) ? 0 : static_cast<int>(GetLastError());
}

int RemoveFile(const std::string& path) {
    return DeleteFileW(SystemPath(path).c_str()) ? 0 : static_cast<int>(GetLastError());
}

int IsFolder(const std::string& path, bool& folder) {
    const DWORD attributes = GetFileAttributesW(WideFromUtf8(path).c_str());
    folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (attributes != INVALID_FILE_ATTRIBUTES) return 0;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : static_cast<int>(error);
}

int ListFiles(const std::string& folder, std::vector<std::string>& names) {
    std::wstring pattern = WideFromUtf8(folder);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND ? 0 : static_cast<int>(error);
    }
    do {
        if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0)
            names.push_back(Utf8FromWide(found.cFileName));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    return error == ERROR_NO_MORE_FILES ? 0 : static_cast<int>(error);
}

}  // namespace os
