// The Win32 toolkit backend in its own process under Wine and Xvfb: the native window built from
// the form description, keyboard and mouse handling, the memo, the progress bar, the cursor,
// the message loop, close requests, the modal boxes, and painting while a slow repair waits.
#include <windows.h>
// The system headers below build on the types of windows.h.
#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Unit1.h"
#include "rtl/win32/wide_text.h"
#include "support/peers.h"
#include "support/scratch.h"
#include "toolkit/win32/win32.h"

namespace {

std::wstring WindowText(HWND hwnd) {
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return text;
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[128] = {};
    GetClassNameW(hwnd, name, 128);
    return name;
}

RECT ClientRectOf(HWND control) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Answers the modal boxes the program shows from another thread, as a user would: notes what a
// box shows, then presses its OK button.
class BoxAnswerer {
public:
    struct Box {
        std::wstring Caption, Text;
        bool HasIcon = false;
        bool OwnerEnabled = true;
    };
    explicit BoxAnswerer(HWND owner) : owner_(owner), thread_(GetCurrentThreadId()) {
        worker_ = std::thread([this] { Watch(); });
    }
    ~BoxAnswerer() {
        stop_ = true;
        worker_.join();
    }
    std::vector<Box> Seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    static BOOL CALLBACK FindBox(HWND hwnd, LPARAM found) {
        if (ClassOf(hwnd) == L"#32770" && IsWindowVisible(hwnd)) {
            *reinterpret_cast<HWND*>(found) = hwnd;
            return FALSE;
        }
        return TRUE;
    }
    static BOOL CALLBACK FindIcon(HWND hwnd, LPARAM found) {
        const auto style = GetWindowLongW(hwnd, GWL_STYLE);
        if (ClassOf(hwnd) == L"Static" && (style & SS_TYPEMASK) == SS_ICON && IsWindowVisible(hwnd) &&
            SendMessageW(hwnd, STM_GETICON, 0, 0) != 0)
            *reinterpret_cast<bool*>(found) = true;
        return TRUE;
    }
    void Watch() {
        while (!stop_) {
            HWND box = nullptr;
            EnumThreadWindows(thread_, FindBox, reinterpret_cast<LPARAM>(&box));
            if (box != nullptr && box != answered_) {
                Box seen;
                seen.Caption = WindowText(box);
                seen.Text = WindowText(GetDlgItem(box, 0xFFFF));
                EnumChildWindows(box, FindIcon, reinterpret_cast<LPARAM>(&seen.HasIcon));
                seen.OwnerEnabled = IsWindowEnabled(owner_) != FALSE;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back(seen);
                }
                answered_ = box;
                PostMessageW(box, WM_COMMAND, IDOK, 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    HWND owner_;
    DWORD thread_;
    HWND answered_ = nullptr;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Box> seen_;
    std::thread worker_;
};

class NativeWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static char program[] = "test";
        char* argv[] = {program, nullptr};
        int argc = 1;
        Application->Initialize(argc, argv);
    }
    void SetUp() override {
        // No saved fields: the window opens with the defaults of its description.
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Brennick\\Tessaly");
        Application->ClearTerminated();
        Application->CreateForm(form);
        hwnd = win32::FormHandle(*form);
        ASSERT_NE(hwnd, nullptr);
        form->OnClose = [this](TObject*, TCloseAction&) { ++closes; };
    }
    void TearDown() override {
        Screen->SetCursor(crDefault);
        Application->ReleaseMainForm();
        Application->ClearTerminated();
    }
    HWND Handle(const TControl* control) const { return win32::ControlHandle(*control); }
    // A key pressed while the control has the focus, as the message loop receives it.
    void PressKey(UINT key) {
        PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
        PostMessageW(GetFocus(), WM_KEYUP, key, 0xC0000001);
        Application->ProcessMessages();
    }

    TForm1* form = nullptr;
    HWND hwnd = nullptr;
    int closes = 0;
};

const wchar_t* NativeClass(TControlKind kind) {
    switch (kind) {
        case TControlKind::Label: return L"Static";
        case TControlKind::Edit:
        case TControlKind::Memo: return L"Edit";
        case TControlKind::Button:
        case TControlKind::GroupBox: return L"Button";
        case TControlKind::ProgressBar: return L"msctls_progress32";
    }
    return L"";
}

TEST_F(NativeWindow, FollowsTheFormDescription) {
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    EXPECT_EQ(outer.left, 170);
    EXPECT_EQ(outer.top, 123);
    EXPECT_EQ(outer.right - outer.left, 397);
    EXPECT_EQ(outer.bottom - outer.top, 465);
    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 389);
    EXPECT_EQ(client.bottom, 438);
    EXPECT_EQ(WindowText(hwnd), L"Проверка и частичная перезакачка по HTTP");
    EXPECT_TRUE(GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME) << "sizeable";

    LOGFONTW font{};
    ASSERT_NE(GetObjectW(win32::FormFont(*form), sizeof font, &font), 0);
    EXPECT_EQ(font.lfHeight, -11);
    EXPECT_STREQ(font.lfFaceName, L"MS Sans Serif");

    const auto& table = Form1Components();
    for (size_t i = 0; i < table.size(); ++i) {
        const TComponentDesc& desc = table[i];
        SCOPED_TRACE(desc.Name);
        const HWND control = Handle(form->FindControl(desc.Name));
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(GetParent(control), hwnd) << "every control belongs to the form, so it takes input";
        EXPECT_EQ(GetDlgCtrlID(control), win32::kFirstControlId + static_cast<int>(i));
        EXPECT_EQ(ClassOf(control), NativeClass(desc.Kind));
        int left = desc.Left, top = desc.Top;
        if (desc.Parent != nullptr) {
            left += form->FindControl(desc.Parent)->Desc().Left;
            top += form->FindControl(desc.Parent)->Desc().Top;
        }
        const RECT at = ClientRectOf(control);
        EXPECT_EQ(at.left, left);
        EXPECT_EQ(at.top, top);
        EXPECT_EQ(at.right - at.left, desc.Width);
        EXPECT_EQ(at.bottom - at.top, desc.Height);
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), win32::FormFont(*form));
        if (desc.Kind != TControlKind::ProgressBar) {
            EXPECT_EQ(WindowText(control), WideFromUtf8(desc.Text));
        }
    }
    const auto memoStyle = GetWindowLongW(Handle(form->mLog), GWL_STYLE);
    EXPECT_TRUE(memoStyle & ES_MULTILINE);
    EXPECT_TRUE(memoStyle & WS_VSCROLL);
    EXPECT_FALSE(memoStyle & ES_AUTOHSCROLL) << "lines wrap at the memo's width";
    EXPECT_EQ(GetWindowLongW(Handle(form->gbHost), GWL_STYLE) & BS_TYPEMASK, BS_GROUPBOX);
}

TEST_F(NativeWindow, TabVisitsTheFieldsInTheirOrder) {
    const std::vector<TControl*> order = {form->edConnect, form->edPort,  form->edFile,    form->edHost,
                                          form->edLoc,     form->edFrom,  form->edThrough, form->edQLen,
                                          form->btGo,      form->btStop,  form->mLog,      form->edRStart,
                                          form->edRLen,    form->btRepair};
    EXPECT_EQ(GetFocus(), Handle(order.front())) << "the first field has the focus when the window opens";
    SetFocus(Handle(order.front()));
    for (size_t i = 1; i <= order.size(); ++i) {
        PressKey(VK_TAB);
        EXPECT_EQ(GetFocus(), Handle(order[i % order.size()])) << "after Tab number " << i;
    }
}

TEST_F(NativeWindow, ButtonsAnswerClicksAndNotEnterOrEscape) {
    int clicks = 0;
    form->btGo->OnClick = [&](TObject*) { ++clicks; };
    SetFocus(Handle(form->edPort));
    PressKey(VK_RETURN);
    PressKey(VK_ESCAPE);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(closes, 0);
    SendMessageW(Handle(form->btGo), BM_CLICK, 0, 0);
    EXPECT_EQ(clicks, 1);
}

TEST_F(NativeWindow, TheLogTakesManyLinesAndAppendsAfterTypedText) {
    EXPECT_GE(static_cast<unsigned long>(SendMessageW(Handle(form->mLog), EM_GETLIMITTEXT, 0, 0)),
              0x7FFFFFFEul);
    form->mLog->LinesAdd("first");
    EXPECT_EQ(form->mLog->Text(), "first\n");
    SetWindowTextW(Handle(form->mLog), L"first\r\ntyped by the user");
    form->mLog->LinesAdd("after");
    EXPECT_EQ(form->mLog->LinesCount(), 3);
    EXPECT_EQ(form->mLog->Line(1), "typed by the user");
    EXPECT_EQ(form->mLog->Line(2), "after");

    // Far beyond the default limit of an edit control (about 30000 characters). The window is
    // hidden meanwhile: under Wine on Xvfb every append to a visible memo waits for the drawing.
    ShowWindow(hwnd, SW_HIDE);
    constexpr int kLines = 20000;
    for (int i = 0; i < kLines; ++i) form->mLog->LinesAdd(std::to_string(int64_t{i} * 100000) + " ok");
    ShowWindow(hwnd, SW_SHOW);
    form->mLog->LinesAdd("shown");
    EXPECT_EQ(form->mLog->LinesCount(), 4 + kLines);
    EXPECT_EQ(form->mLog->Line(3 + kLines - 1), std::to_string(int64_t{kLines - 1} * 100000) + " ok");
    EXPECT_EQ(form->mLog->Line(3 + kLines), "shown");
}

struct BarCase {
    int Max, Position;
    int ShownLow, ShownHigh, ShownPosition;
};

class ProgressBar : public NativeWindow, public testing::WithParamInterface<BarCase> {};

TEST_P(ProgressBar, ShowsThePositionClampedToA32BitRange) {
    const BarCase& c = GetParam();
    form->pgs->SetMin(0);
    form->pgs->SetMax(c.Max);
    form->pgs->SetPosition(c.Position);
    const HWND bar = Handle(form->pgs);
    PBRANGE range{};
    SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    EXPECT_EQ(range.iLow, c.ShownLow);
    EXPECT_EQ(range.iHigh, c.ShownHigh);
    EXPECT_EQ(static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0)), c.ShownPosition);
}

INSTANTIATE_TEST_SUITE_P(Toolkit, ProgressBar,
                         testing::Values(BarCase{1000, 500, 0, 1000, 500}, BarCase{1000, 5000, 0, 1000, 1000},
                                         BarCase{1000, -5, 0, 1000, 0},
                                         BarCase{2000000000, 1500000000, 0, 2000000000, 1500000000},
                                         // A maximum of 0 shows an empty bar.
                                         BarCase{0, 10, 0, 1, 0}));

TEST_F(NativeWindow, TheProgressBarKeepsToTheBottomEdge) {
    SetWindowPos(hwnd, nullptr, 0, 0, 600, 700, SWP_NOMOVE | SWP_NOZORDER);
    RECT client{};
    GetClientRect(hwnd, &client);
    const RECT bar = ClientRectOf(Handle(form->pgs));
    EXPECT_EQ(bar.left, 0);
    EXPECT_EQ(bar.right, client.right);
    EXPECT_EQ(bar.bottom, client.bottom);
    EXPECT_EQ(bar.bottom - bar.top, 16);
    const RECT repair = ClientRectOf(Handle(form->btRepair));
    EXPECT_EQ(repair.left, 306);
    EXPECT_EQ(repair.top, 390);
}

TEST_F(NativeWindow, TheHourglassShowsOverTheWindowWhileAJobRuns) {
    const HCURSOR wait = LoadCursorW(nullptr, IDC_WAIT);
    Screen->SetCursor(crHourGlass);
    EXPECT_EQ(GetCursor(), wait);
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
    EXPECT_TRUE(SendMessageW(Handle(form->edLoc), WM_SETCURSOR, reinterpret_cast<WPARAM>(Handle(form->edLoc)),
                             MAKELPARAM(HTCLIENT, WM_MOUSEMOVE)));
    EXPECT_EQ(GetCursor(), wait) << "the mouse moved over a field";
    Screen->SetCursor(crDefault);
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_ARROW));
}

// Ends a loop that would otherwise wait for ever, and says so.
bool timedOut = false;
void CALLBACK GiveUp(HWND, UINT, UINT_PTR, DWORD) {
    timedOut = true;
    Application->Terminate();
}

// Clicks the button as a message the loop takes, and runs the loop until it ends; the loop is
// given up on after 20 s (timedOut says so), so a lost quit fails the test instead of hanging it.
void ClickInTheMessageLoop(TButton* button) {
    timedOut = false;
    const UINT_PTR timer = SetTimer(nullptr, 0, 20000, GiveUp);
    PostMessageW(win32::ControlHandle(*button), BM_CLICK, 0, 0);
    Application->Run();
    KillTimer(nullptr, timer);
}

TEST_F(NativeWindow, AQuitTakenInsideProcessMessagesEndsTheLoopAfterTheHandler) {
    bool handled = false;
    form->btGo->OnClick = [&](TObject*) {
        PostQuitMessage(0);
        Application->ProcessMessages();
        EXPECT_TRUE(Application->Terminated());
        handled = true;
    };
    ClickInTheMessageLoop(form->btGo);
    EXPECT_TRUE(handled);
    EXPECT_FALSE(timedOut) << "the quit request was lost";
    EXPECT_EQ(closes, 0) << "a quit request is not a close";
}

TEST_F(NativeWindow, ACloseDuringAJobSavesAtOnceAndEndsWhenTheJobHasEnded) {
    bool jobEnded = false;
    form->btGo->OnClick = [&](TObject*) {
        // The close box pressed while the job lets the window handle input.
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        Application->ProcessMessages();
        EXPECT_EQ(closes, 1);
        EXPECT_TRUE(Application->Terminated());
        EXPECT_TRUE(IsWindowVisible(hwnd)) << "the window stays while the job runs";
        form->mLog->LinesAdd("the job goes on");
        jobEnded = true;
    };
    ClickInTheMessageLoop(form->btGo);
    EXPECT_TRUE(jobEnded);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(form->mLog->Line(0), "the job goes on");
    EXPECT_TRUE(IsWindow(hwnd));
    Application->ReleaseMainForm();
    EXPECT_FALSE(IsWindow(hwnd)) << "the window goes with the form";
}

TEST_F(NativeWindow, TheTitleComesFromTheModuleName) {
    EXPECT_EQ(Application->Title(), "test_toolkit_win32");
}

TEST_F(NativeWindow, BoxesCarryTheTitleTheErrorIconOrNone) {
    BoxAnswerer answerer(hwnd);
    form->btGo->OnClick = [](TObject*) { throw Exception("Size mismatch"); };
    form->btGo->Click();
    ShowMessage("1 errors");
    form->OnClose = [](TObject*, TCloseAction&) { throw Exception("Failed to set data for 'edConnect'"); };
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_FALSE(Application->Terminated()) << "a failed save stops the close";
    EXPECT_TRUE(IsWindowVisible(hwnd));

    const auto seen = answerer.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Caption, L"test_toolkit_win32");
    EXPECT_EQ(seen[0].Text, L"Size mismatch.");
    EXPECT_TRUE(seen[0].HasIcon);
    EXPECT_FALSE(seen[0].OwnerEnabled) << "the window takes no input while the box is up";
    EXPECT_EQ(seen[1].Caption, L"test_toolkit_win32");
    EXPECT_EQ(seen[1].Text, L"1 errors");
    EXPECT_FALSE(seen[1].HasIcon);
    EXPECT_EQ(seen[2].Text, L"Failed to set data for 'edConnect'");
    EXPECT_TRUE(seen[2].HasIcon);
    EXPECT_TRUE(IsWindowEnabled(hwnd));
}

// How much of the bar is filled as it was last painted, in pixels: the columns of its middle row in
// the colour of its chunks, read from the window's own surface.
int PaintedBarFill(HWND bar) {
    RECT client{};
    GetClientRect(bar, &client);
    const HDC dc = GetDC(bar);
    const COLORREF chunk = GetSysColor(COLOR_HIGHLIGHT);
    int filled = 0;
    for (int x = 0; x < client.right; ++x) filled += GetPixel(dc, x, client.bottom / 2) == chunk ? 1 : 0;
    ReleaseDC(bar, dc);
    return filled;
}

BOOL CALLBACK NeedsPaintingChild(HWND child, LPARAM found) {
    if (GetUpdateRect(child, nullptr, FALSE)) *reinterpret_cast<bool*>(found) = true;
    return TRUE;
}

// Whether any part of the window or of its controls waits to be painted.
bool NeedsPainting(HWND window) {
    bool found = GetUpdateRect(window, nullptr, FALSE) != FALSE;
    EnumChildWindows(window, NeedsPaintingChild, reinterpret_cast<LPARAM>(&found));
    return found;
}

// A server that sends the range a byte at a time, for longer than the 5 s after which the system takes a
// window whose thread does not look at its queue for hung: while the download waits, the window
// paints the bar where the bytes so far put it, is drawn again where it was uncovered, counts as
// responding, and takes no input. A click
// and a close request made during the download wait until the repair has returned.
TEST_F(NativeWindow, ASlowRepairPaintsTheBarAsItsBytesArriveAndKeepsTheWindowResponding) {
    form->edLoc->SetText(WriteScratchFile("slow.bin", Peers::Sample()));
    form->edConnect->SetText("127.0.0.1");
    form->edHost->SetText("localhost");
    form->edPort->SetText(std::to_string(Peers::Get().FaultPort));
    form->edFile->SetText("/trickle/70/files/sample.bin");
    form->edRStart->SetText("0");
    form->edRLen->SetText("100");  // a byte every 70 ms: some 7 s
    Application->ProcessMessages();
    const HWND bar = Handle(form->pgs);
    const int emptyFill = PaintedBarFill(bar);

    // The system's view, from another thread.
    std::atomic<bool> hungSeen{false}, repairReturned{false};
    std::thread watcher([&] {
        while (!repairReturned) {
            if (IsHungAppWindow(hwnd)) hungSeen = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    std::vector<int> fills;
    bool asked = false, stoppedDuring = false, closedDuring = false;
    // The whole window to be drawn again, as when it is uncovered; a few frames later it has been.
    std::chrono::steady_clock::time_point uncovered;
    bool redrawn = false;
    const auto paint = form->cl.OnWait;
    form->cl.OnWait = [&] {
        paint();
        fills.push_back(PaintedBarFill(bar));
        if (!asked && form->pgs->Position() >= 25) {
            asked = true;
            PostMessageW(Handle(form->btStop), BM_CLICK, 0, 0);
            PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
            uncovered = std::chrono::steady_clock::now();
        }
        if (asked && !redrawn &&
            std::chrono::steady_clock::now() - uncovered > std::chrono::milliseconds(150))
            redrawn = !NeedsPainting(hwnd);
        stoppedDuring = stoppedDuring || form->StopFlag() != 0;
        closedDuring = closedDuring || closes != 0;
    };
    form->btRepair->Click();
    repairReturned = true;
    watcher.join();
    EXPECT_FALSE(hungSeen) << "the window was taken for hung during the download";
    EXPECT_TRUE(asked);
    EXPECT_TRUE(redrawn) << "the uncovered window was not drawn again during the download";
    EXPECT_FALSE(stoppedDuring) << "a click was taken during the download";
    EXPECT_FALSE(closedDuring) << "a close request was taken during the download";

    // Filled more and more while the bytes came.
    std::vector<int> during;
    for (const int fill : fills)
        if (fill > emptyFill && (during.empty() || fill != during.back())) during.push_back(fill);
    ASSERT_GE(during.size(), 4u) << "painted fills seen: " << fills.size();
    EXPECT_TRUE(std::is_sorted(during.begin(), during.end()));

    // Once the repair has returned, the window takes the input that waited.
    Application->ProcessMessages();
    EXPECT_EQ(form->StopFlag(), -1);
    EXPECT_EQ(closes, 1);
}

}  // namespace
