// The native controls: EDIT, multi-line EDIT, BUTTON, group box, STATIC and msctls_progress32,
// made from the form description; their peers speak window text for edits, labels and buttons,
// cheap appends for the memo and 32-bit ranges for the progress bar.
#include "toolkit/win32/control_peers.h"

#include <windows.h>
// The system headers below build on the types of windows.h.

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "rtl/win32/wide_text.h"

namespace toolkit_win32 {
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
        SendMessageW(handle_, PBM_SETRANGE32, static_cast<WPARAM>(min), static_cast<LPARAM>(max));
        SendMessageW(handle_, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }
};

std::unique_ptr<WindowPeer> MakePeer(TControlKind kind, HWND handle) {
    switch (kind) {
        case TControlKind::Memo: return std::make_unique<MemoPeer>(handle);
        case TControlKind::ProgressBar: return std::make_unique<ProgressPeer>(handle);
        default: return std::make_unique<WindowPeer>(handle);
    }
}

struct NativeKind {
    const wchar_t* ClassName;
    DWORD Style;
    DWORD ExStyle;
};

NativeKind NativeKindOf(const TComponentDesc& desc) {
    switch (desc.Kind) {
        case TControlKind::Label: return {L"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
        case TControlKind::Edit: return {L"EDIT", ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case TControlKind::Memo: {
            DWORD style = ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
            if (desc.VerticalScroll) style |= WS_VSCROLL;
            if (!desc.WordWrap) style |= ES_AUTOHSCROLL | WS_HSCROLL;
            return {L"EDIT", style, WS_EX_CLIENTEDGE};
        }
        case TControlKind::Button: return {L"BUTTON", BS_PUSHBUTTON, 0};
        case TControlKind::GroupBox: return {L"BUTTON", BS_GROUPBOX, 0};
        case TControlKind::ProgressBar: return {PROGRESS_CLASSW, 0, 0};
    }
    return {L"STATIC", 0, 0};
}

int CaptionWidth(HWND label) {
    const std::wstring text = WindowText(label);
    const HDC dc = GetDC(label);
    const HGDIOBJ previous =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    SIZE extent{};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent);
    SelectObject(dc, previous);
    ReleaseDC(label, dc);
    return extent.cx;
}

}  // namespace

std::string WindowPeer::GetText() const { return Utf8FromWide(WindowText(handle_)); }

void WindowPeer::SetText(const std::string& text) { SetWindowTextW(handle_, WideFromUtf8(text).c_str()); }

HWND CreateControlWindow(TControl& control, HWND form, HFONT font, int id, const TRect& at) {
    const TComponentDesc& desc = control.Desc();
    const NativeKind kind = NativeKindOf(desc);
    // The dialog manager's Tab key visits the controls that take the focus.
    const DWORD tabStop = control.TakesFocus() ? WS_TABSTOP : 0;
    const HWND handle = CreateWindowExW(
        kind.ExStyle, kind.ClassName, WideFromUtf8(desc.Text != nullptr ? desc.Text : "").c_str(),
        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | tabStop | kind.Style, at.Left, at.Top, at.Width, at.Height,
        form, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
    SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Edits take any length; the memo's default limit would stop the log after a few thousand lines.
    if (desc.Kind == TControlKind::Edit || desc.Kind == TControlKind::Memo)
        SendMessageW(handle, EM_SETLIMITTEXT, 0, 0);
    control.SetPeer(MakePeer(desc.Kind, handle));
    PlaceControlWindow(control, at);
    return handle;
}

void PlaceControlWindow(const TControl& control, const TRect& at) {
    const auto* peer = dynamic_cast<const WindowPeer*>(control.Peer());
    if (peer == nullptr) return;
    int width = at.Width;
    if (control.Desc().Kind == TControlKind::Label) width = std::max(width, CaptionWidth(peer->Handle()));
    MoveWindow(peer->Handle(), at.Left, at.Top, width, at.Height, TRUE);
}

}  // namespace toolkit_win32
