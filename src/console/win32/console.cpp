// The console services over the Windows API: the arguments from the wide-character command line,
// text to a console as UTF-16 (so every character shows whatever the console's code page), and to
// a file or a pipe as the UTF-8 bytes themselves.
#include "console/console.h"

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cwchar>

#include "rtl/win32/wide_text.h"

namespace os {
namespace {

HANDLE Handle(OutputStream stream) {
    return GetStdHandle(stream == OutputStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) arguments.push_back(Utf8FromWide(wide[i], wcslen(wide[i])));
    LocalFree(wide);
    return arguments;
}

bool IsTerminal(OutputStream stream) { return IsConsole(Handle(stream)); }

int TerminalWidth(OutputStream stream) {
    const HANDLE handle = Handle(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!IsConsole(handle) || GetConsoleScreenBufferInfo(handle, &info) == 0) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool WriteText(OutputStream stream, std::string_view text) {
    const HANDLE handle = Handle(stream);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    if (IsConsole(handle)) {
        const std::wstring wide = WideFromUtf8(std::string(text));
        const wchar_t* data = wide.data();
        size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            DWORD chunk = static_cast<DWORD>(left < 16384 ? left : 16384);
            // A surrogate pair stays in one piece.
            if (chunk < left && data[chunk - 1] >= 0xD800 && data[chunk - 1] <= 0xDBFF) --chunk;
            if (WriteConsoleW(handle, data, chunk, &written, nullptr) == 0 || written == 0) return false;
            data += written;
            left -= written;
        }
        return true;
    }
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(text.size() < (1u << 20) ? text.size() : (1u << 20));
        if (WriteFile(handle, text.data(), chunk, &written, nullptr) == 0) return false;
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace os
