// Looks at a running Tessaly window from outside, as a user's tools would: finds it, reports its
// controls, reads and sets their texts, finds the message boxes it shows, and asks it to close.
// Prints one line per answer; the window tests drive it.
//   window_probe wait MILLISECONDS     waits for the main window; prints its client origin on screen
//   window_probe layout                the window and every control, one line each
//   window_probe text ID | set ID TEXT | close | boxes | gone MILLISECONDS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rtl/win32/wide_text.h"

namespace {

HWND FindForm() {
    const HWND form = FindWindowW(L"TForm1", nullptr);
    return form != nullptr && IsWindowVisible(form) ? form : nullptr;
}

std::string TextOf(HWND hwnd) {
    // WM_GETTEXT crosses process boundaries; GetWindowText would not for another program's controls.
    const auto length = SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0);
    std::vector<wchar_t> text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const auto got = SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                  reinterpret_cast<LPARAM>(text.data()));
    return Utf8FromWide(text.data(), static_cast<size_t>(got > 0 ? got : 0));
}

// Line breaks and backslashes escaped, so that one answer stays on one line.
std::string Escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out += c;
    }
    return out;
}

std::string ClassOf(HWND hwnd) {
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    return Utf8FromWide(name);
}

int Wait(HWND (*find)(), int milliseconds) {
    for (int waited = 0; waited < milliseconds; waited += 50) {
        if (find() != nullptr) return 0;
        Sleep(50);
    }
    return 1;
}

int Layout(HWND form) {
    RECT outer{};
    GetWindowRect(form, &outer);
    RECT client{};
    GetClientRect(form, &client);
    POINT origin{0, 0};
    ClientToScreen(form, &origin);
    std::printf("form\t%s\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\n", ClassOf(form).c_str(), outer.left,
                outer.top, outer.right - outer.left, outer.bottom - outer.top, client.right, client.bottom,
                origin.x, origin.y, Escaped(TextOf(form)).c_str());
    for (HWND child = GetWindow(form, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT)) {
        RECT r{};
        GetWindowRect(child, &r);
        MapWindowPoints(HWND_DESKTOP, form, reinterpret_cast<POINT*>(&r), 2);
        const auto style = static_cast<unsigned long>(GetWindowLongW(child, GWL_STYLE));
        std::printf("control\t%d\t%s\t%ld\t%ld\t%ld\t%ld\t%lx\t%s\n", GetDlgCtrlID(child),
                    ClassOf(child).c_str(), r.left, r.top, r.right - r.left, r.bottom - r.top, style,
                    Escaped(TextOf(child)).c_str());
    }
    // The order the Tab key visits, from the first control that takes it.
    std::string order;
    const HWND first = GetNextDlgTabItem(form, nullptr, FALSE);
    for (HWND item = first; item != nullptr;) {
        if (!order.empty()) order += ' ';
        order += std::to_string(GetDlgCtrlID(item));
        item = GetNextDlgTabItem(form, item, FALSE);
        if (item == first) break;
    }
    std::printf("tab\t%s\n", order.c_str());
    return 0;
}

BOOL CALLBACK CollectBox(HWND hwnd, LPARAM boxes) {
    if (ClassOf(hwnd) == "#32770" && IsWindowVisible(hwnd))
        reinterpret_cast<std::vector<HWND>*>(boxes)->push_back(hwnd);
    return TRUE;
}

std::vector<HWND> Boxes() {
    std::vector<HWND> boxes;
    EnumWindows(CollectBox, reinterpret_cast<LPARAM>(&boxes));
    return boxes;
}

HWND AnyBox() {
    const auto boxes = Boxes();
    return boxes.empty() ? nullptr : boxes.front();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "wait") return Wait(FindForm, argc > 2 ? std::atoi(argv[2]) : 30000);
    if (command == "box") return Wait(AnyBox, argc > 2 ? std::atoi(argv[2]) : 30000);
    if (command == "boxes") {
        // Caption, then text of each message box; "ok" presses its button when asked.
        for (const HWND box : Boxes()) {
            std::printf("box\t%s\t%s\n", Escaped(TextOf(box)).c_str(),
                        Escaped(TextOf(GetDlgItem(box, 0xFFFF))).c_str());
            if (argc > 2 && std::string(argv[2]) == "ok") PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        return 0;
    }
    if (command == "gone") {
        const int milliseconds = argc > 2 ? std::atoi(argv[2]) : 30000;
        for (int waited = 0; waited < milliseconds; waited += 50) {
            if (FindWindowW(L"TForm1", nullptr) == nullptr) return 0;
            Sleep(50);
        }
        return 1;
    }
    const HWND form = FindForm();
    if (form == nullptr) {
        std::fprintf(stderr, "no Tessaly window\n");
        return 1;
    }
    if (command == "layout") return Layout(form);
    if (command == "text" && argc > 2) {
        std::printf("%s\n", Escaped(TextOf(GetDlgItem(form, std::atoi(argv[2])))).c_str());
        return 0;
    }
    if (command == "set" && argc > 3) {
        const std::wstring text = WideFromUtf8(argv[3]);
        SendMessageW(GetDlgItem(form, std::atoi(argv[2])), WM_SETTEXT, 0,
                     reinterpret_cast<LPARAM>(text.c_str()));
        return 0;
    }
    if (command == "close") {
        // What the close box does.
        PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    return 2;
}
