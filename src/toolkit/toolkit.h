// The window toolkit the application is written against: the application object, a form built
// from a description table, the controls it holds, the screen cursor, modal messages and the
// error report. Backends (qt/, win32/, headless/) give the controls their peers on screen or in
// memory; everything in this header behaves the same on each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TObject {
public:
    virtual ~TObject() = default;
};

enum class TControlKind { Label, Edit, Memo, Button, GroupBox, ProgressBar };
enum TCursor { crDefault = 0, crHourGlass = -11 };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TNotifyEvent = std::function<void(TObject* sender)>;
using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;

// One line of a form description: a control, where it sits inside its parent's client area,
// its place in the tab order among the controls of the same parent (-1: none), and its caption
// or text. Only the settings that matter for the kind are looked at.
struct TComponentDesc {
    const char* Name;
    TControlKind Kind;
    const char* Parent;  // nullptr: the form itself
    int Left, Top, Width, Height;
    int TabOrder;
    const char* Text;
    bool AlignBottom = false;     // keeps to the bottom edge at the parent's full width
    bool VerticalScroll = false;  // memo: vertical scroll bar
    bool WordWrap = false;        // memo: lines wrap at its width
    int Min = 0, Max = 100;       // progress bar
};

struct TFormDesc {
    const char* Name;
    int Left, Top, Width, Height;  // outer size, frame included
    int ClientWidth, ClientHeight;
    const char* Caption;
    const char* FontName;
    int FontHeight;  // negative: character height in pixels
};

// A place and a size in pixels.
struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool operator==(const TRect&) const = default;
};

class TForm;
class TControlPeer;

class TControl : public TObject {
public:
    explicit TControl(const TComponentDesc& desc);
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    const std::string& Name() const { return name_; }
    const TComponentDesc& Desc() const { return desc_; }
    // The container the control sits in, or nullptr when it sits on the form itself.
    TControl* Parent() const { return parent_; }
    // Edits, memos and buttons take the focus. A group box or a progress bar holds a place in the
    // tab order but never takes the focus; a label has neither.
    bool TakesFocus() const;
    TControlPeer* Peer() const { return peer_.get(); }
    void SetPeer(std::unique_ptr<TControlPeer> peer);

private:
    friend class TForm;
    TComponentDesc desc_;
    std::string name_;
    TControl* parent_ = nullptr;
    std::unique_ptr<TControlPeer> peer_;
};

class TLabel : public TControl {
public:
    using TControl::TControl;
};

class TGroupBox : public TControl {
public:
    using TControl::TControl;
};

// A single-line text field. Text is read from the screen at every call, so it is what the user
// has typed up to the last time input was handled.
class TEdit : public TControl {
public:
    using TControl::TControl;
    std::string Text() const;
    void SetText(const std::string& text);
};

// A multi-line text the program appends lines to and the user may edit.
class TMemo : public TControl {
public:
    using TControl::TControl;
    void LinesAdd(const std::string& line);
    int LinesCount() const;
    std::string Line(int index) const;
    std::string Text() const;
};

class TButton : public TControl {
public:
    using TControl::TControl;
    TNotifyEvent OnClick;
    // Runs OnClick as a click of the user does: a failure it lets pass is shown by the error report.
    void Click();
};

// Takes 32-bit minimum, maximum and position; a position outside the range is shown clamped, and
// an empty range (a maximum not above the minimum) as an empty bar, never a busy or a full one.
class TProgressBar : public TControl {
public:
    explicit TProgressBar(const TComponentDesc& desc);
    int Max() const { return max_; }
    int Position() const { return position_; }
    void SetMin(int value);
    void SetMax(int value);
    void SetPosition(int value);

private:
    void Show();
    int min_, max_, position_ = 0;
};

class TForm : public TObject {
public:
    // A control is described after the container that holds it; a description that names a parent
    // not described before is refused.
    TForm(const TFormDesc& desc, const TComponentDesc* components, size_t count);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    const TFormDesc& Desc() const { return desc_; }
    const std::vector<std::unique_ptr<TControl>>& Controls() const { return controls_; }
    TControl* FindControl(const std::string& name) const;
    template <class T>
    T* Find(const std::string& name) const {
        return dynamic_cast<T*>(FindControl(name));
    }

    // The controls the Tab key visits, in order: the controls of each parent by their tab order
    // (equal ones in the order of the description), a container's own controls at the container's
    // place. Controls outside the tab order, with what they hold, and controls that take no focus
    // are passed by.
    std::vector<TControl*> TabChain() const;
    // Where the control sits in its parent's client area while the form's client area is
    // clientWidth x clientHeight: its described place, or, aligned to the bottom, along the
    // parent's bottom edge at the parent's full width. A container's client area is the whole of
    // it, as its controls are placed from its corner.
    TRect BoundsInParent(const TControl& control, int clientWidth, int clientHeight) const;
    // The same place in the form's client area: moved by the place of every container it is in.
    TRect BoundsInForm(const TControl& control, int clientWidth, int clientHeight) const;
    // Whether the control moves or grows with the form's client area: it, or a container it is
    // in, keeps to the bottom edge.
    bool FollowsClientSize(const TControl& control) const;

    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // Builds the window with its controls, fires OnCreate, then shows the window. Called once,
    // by TApplication::CreateForm.
    void Create();
    // A close request, as the window's close box makes one: OnClose runs; if it lets a failure
    // pass, the error report shows it and the form stays open; otherwise the application is told
    // to end, which it does once every running handler has returned.
    void Close();

private:
    TFormDesc desc_;
    std::vector<std::unique_ptr<TControl>> controls_;
};

class TApplication {
public:
    // Initialises the window system with the program's arguments. The title is made from the
    // program file's name: the directory dropped, cut at its first ".", every letter after the
    // first in lower case.
    void Initialize(int& argc, char** argv);
    template <class T>
    void CreateForm(T*& reference) {
        auto form = std::make_unique<T>();
        reference = form.get();
        AdoptMainForm(std::move(form));
        reference->Create();
    }
    // Runs the message loop until the main form has closed and no handler runs any more.
    void Run();
    // Whether the message loop may end now: the application has been told to end and no handler
    // runs any more.
    bool LoopMayEnd() const { return terminated_ && runningHandlers_ == 0; }
    // Handles all pending input once and returns.
    void ProcessMessages();
    // Called again and again by a handler that is busy for long (waiting on the network, or
    // working through a large range): when a frame is due, the window shows what changed since
    // the last one, and is drawn again where it was uncovered. Takes no input: keys, clicks and
    // close requests wait for the next ProcessMessages or for the message loop.
    void PaintWhileBusy();
    void Terminate() { terminated_ = true; }
    void ClearTerminated() { terminated_ = false; }
    bool Terminated() const { return terminated_; }
    const std::string& Title() const { return title_; }
    TForm* MainForm() const { return mainForm_.get(); }
    // The error report of a failure a handler let pass: its message, with a full stop added when
    // the message is not empty and its last character's code is above that of "." (46).
    void ShowException(const std::exception& failure);
    // Runs a handler as the toolkit runs every event: failures it lets pass go to the error
    // report; the count of running handlers lets the loop end only when all have returned.
    void Dispatch(const std::function<void()>& handler);
    void ReleaseMainForm() { mainForm_.reset(); }

private:
    void AdoptMainForm(std::unique_ptr<TForm> form);
    std::unique_ptr<TForm> mainForm_;
    std::string title_;
    bool terminated_ = false;
    int runningHandlers_ = 0;
};

class TScreen {
public:
    TCursor Cursor() const { return cursor_; }
    void SetCursor(TCursor cursor);

private:
    TCursor cursor_ = crDefault;
};

extern TApplication* Application;
extern TScreen* Screen;

// A modal message without an icon, captioned with the application's title, with one "OK" button.
void ShowMessage(const std::string& text);
