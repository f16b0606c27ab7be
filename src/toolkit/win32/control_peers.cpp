// The native peers: window text for edits, labels and buttons; cheap appends for the memo;
// 32-bit ranges for the progress bar.
#include "toolkit/win32/control_peers.h"

#include <windows.h>
// The system headers below build on the types of windows.h.

#include <commctrl.h>

#include <vector>

#include "rtl/win32/wide_text.h"

namespace win32 {
namespace {

std::wstring WindowText(HWND handle) {
    const int length = GetWindowTextLengthW(handle);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(handle, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

// The memo shows line breaks as CR LF; inside the program a line ends with LF.
std::wstring WithCrLf(const std::string& text) {
    std::wstring wide = WideFromUtf8(text);
    std::wstring result;
    result.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) result.push_back(L'\r');
        result.push_back(wide[i]);
    }
    return result;
}

std::string WithoutCr(const std::wstring& text) {
    std::wstring result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n')) result.push_back(text[i]);
    return Utf8FromWide(result);
}

class MemoPeer : public WindowPeer {
public:
    using WindowPeer::WindowPeer;
    std::string GetText() const override { return WithoutCr(WindowText(handle_)); }
    void SetText(const std::string& text) override {
        SetWindowTextW(handle_, WithCrLf(text).c_str());
        appendedEnd_ = -1;
    }

    // Appends at the end through the selection, so a long log is never copied as a whole.
    void AppendLine(const std::string& line) override {
        const int end = GetWindowTextLengthW(handle_);
        std::wstring text;
        if (end > 0 && !EndsWithLineBreak(end)) text = L"\r\n";
        text += WideFromUtf8(line);
        text += L"\r\n";
        SendMessageW(handle_, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
        SendMessageW(handle_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(handle_, EM_SCROLLCARET, 0, 0);
        // Known to end with a line break until the user changes the text.
        SendMessageW(handle_, EM_SETMODIFY, FALSE, 0);
        appendedEnd_ = GetWindowTextLengthW(handle_);
    }
    int LineCount() const override { return static_cast<int>(Lines().size()); }
    std::string GetLine(int index) const override {
        const auto lines = Lines();
        return index >= 0 && index < static_cast<int>(lines.size()) ? lines[static_cast<size_t>(index)]
                                                                    : std::string();
    }

private:
    // The memo's last line is empty exactly when its text ends with a line break. Finding the
    // last line walks the whole text, so it is only done after the user has changed it.
    bool EndsWithLineBreak(int length) const {
        if (length == appendedEnd_ && !SendMessageW(handle_, EM_GETMODIFY, 0, 0)) return true;
        const auto last = SendMessageW(handle_, EM_GETLINECOUNT, 0, 0) - 1;
        const auto start = SendMessageW(handle_, EM_LINEINDEX, static_cast<WPARAM>(last), 0);
        return SendMessageW(handle_, EM_LINELENGTH, static_cast<WPARAM>(start), 0) == 0;
    }
    // The lines as the program wrote them: split at line breaks, not where the memo wraps.
    std::vector<std::string> Lines() const {
        const std::string text = GetText();
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < text.size()) {
            const size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    int appendedEnd_ = -1;  // the text's length after the program's last append
};

class ProgressPeer : public WindowPeer {
public:
    using WindowPeer::WindowPeer;
    void ShowProgress(int min, int max, int position) override {
        // An empty range shows an empty bar, never a full or a moving one.
        if (max <= min) {
            SendMessageW(handle_, PBM_SETRANGE32, 0, 1);
            SendMessageW(handle_, PBM_SETPOS, 0, 0);
            return;
        }
        SendMessageW(handle_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
        SendMessageW(handle_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }
};

}  // namespace

std::string WindowPeer::GetText() const { return Utf8FromWide(WindowText(handle_)); }

void WindowPeer::SetText(const std::string& text) { SetWindowTextW(handle_, WideFromUtf8(text).c_str()); }

std::unique_ptr<WindowPeer> MakePeer(TControlKind kind, HWND handle) {
    switch (kind) {
        case TControlKind::Memo: return std::make_unique<MemoPeer>(handle);
        case TControlKind::ProgressBar: return std::make_unique<ProgressPeer>(handle);
        default: return std::make_unique<WindowPeer>(handle);
    }
}

}  // namespace win32
