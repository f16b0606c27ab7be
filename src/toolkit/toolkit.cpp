// The portable part of the toolkit: controls, the form, the application object, the error report.
#include "toolkit/toolkit.h"

#include <algorithm>
#include <cctype>

#include "rtl/exception.h"
#include "toolkit/backend.h"

namespace {

// Holds the form's controls and runs the program's handlers, leaving windows and native widgets to
// the backend. A control reaches its widget through a peer, and without one its reads give empty
// results and its writes show nothing. Clicks, creation and closing go through
// TApplication::Dispatch, which reports exceptions, lets the backend catch up and then asks
// whether the message loop may end. Bounds and the tab chain are computed from the descriptions
// and parent links, so they need no widget.
TApplication theApplication;
TScreen theScreen;

// The title made from a program file's name: the directory dropped, cut at its first ".", every
// letter after the first in lower case.
std::string TitleFromProgramPath(const std::string& programPath) {
    // Both separators count on every platform: "/opt/TOOL.EXE" gives "TOOL.EXE", then "TOOL", then
    // "Tool". A name that starts with "." gives an empty title.
    const size_t slash = programPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    for (size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

// The message of the error report: a full stop is added when the message is not empty and its
// last character's code is above that of "." (46).
std::string ErrorReportText(const std::string& message) {
    // "Disk full" gets a full stop, while "Stop!" does not, as "!" is 33. The cast makes bytes of
    // 128 and more, as in UTF-8 text, count as above "."; a signed char would make them negative.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}

std::unique_ptr<TControl> MakeControl(const TComponentDesc& component) {
    switch (component.Kind) {
        case TControlKind::Label: return std::make_unique<TLabel>(component);
        case TControlKind::Edit: return std::make_unique<TEdit>(component);
        case TControlKind::Memo: return std::make_unique<TMemo>(component);
        case TControlKind::Button: return std::make_unique<TButton>(component);
        case TControlKind::GroupBox: return std::make_unique<TGroupBox>(component);
        case TControlKind::ProgressBar: return std::make_unique<TProgressBar>(component);
    }
    // Reached when Kind holds a value outside the cases above; the caller still gets a control,
    // never null.
    return std::make_unique<TLabel>(component);
}

void EndLoopOnceDone() {
    if (Application->LoopMayEnd()) backend::EndLoop();
}

// Depth first: a container's controls follow directly after it, before its next sibling. A
// negative tab order leaves out the control and everything inside it.
void AppendTabChain(const std::vector<std::unique_ptr<TControl>>& controls, const TControl* parent,
                    std::vector<TControl*>& chain) {
    std::vector<TControl*> children;
    for (const auto& control : controls)
        if (control->Parent() == parent && control->Desc().TabOrder >= 0) children.push_back(control.get());
    // Stable, so siblings with equal tab orders keep the order of their descriptions.
    std::stable_sort(children.begin(), children.end(), [](const TControl* a, const TControl* b) {
        return a->Desc().TabOrder < b->Desc().TabOrder;
    });
    for (TControl* child : children) {
        if (child->TakesFocus()) chain.push_back(child);
        AppendTabChain(controls, child, chain);
    }
}

}  // namespace

TApplication* Application = &theApplication;
TScreen* Screen = &theScreen;

TControl::TControl(const TComponentDesc& desc) : desc_(desc), name_(desc.Name) {}

TControl::~TControl() = default;

void TControl::SetPeer(std::unique_ptr<TControlPeer> peer) { peer_ = std::move(peer); }

bool TControl::TakesFocus() const {
    switch (desc_.Kind) {
        case TControlKind::Edit:
        case TControlKind::Memo:
        case TControlKind::Button: return true;
        case TControlKind::Label:
        case TControlKind::GroupBox:
        case TControlKind::ProgressBar: return false;
    }
    return false;
}

std::string TEdit::Text() const { return Peer() != nullptr ? Peer()->GetText() : std::string(); }

// The text is kept by the peer alone, so one set before the peer exists is lost.
void TEdit::SetText(const std::string& text) {
    if (Peer() != nullptr) Peer()->SetText(text);
}

void TMemo::LinesAdd(const std::string& line) {
    if (Peer() != nullptr) Peer()->AppendLine(line);
}

int TMemo::LinesCount() const { return Peer() != nullptr ? Peer()->LineCount() : 0; }

std::string TMemo::Line(int index) const {
    return Peer() != nullptr ? Peer()->GetLine(index) : std::string();
}

std::string TMemo::Text() const { return Peer() != nullptr ? Peer()->GetText() : std::string(); }

void TButton::Click() {
    if (OnClick) Application->Dispatch([this] { OnClick(this); });
}

TProgressBar::TProgressBar(const TComponentDesc& desc) : TControl(desc), min_(desc.Min), max_(desc.Max) {}

void TProgressBar::SetMin(int value) {
    min_ = value;
    Show();
}

void TProgressBar::SetMax(int value) {
    max_ = value;
    Show();
}

void TProgressBar::SetPosition(int value) {
    position_ = value;
    Show();
}

// The setters store their values unclamped and the clamping is done here, for display. With a
// range of 0 to 100, position 150 shows as 100; once the maximum becomes 200 it shows as 150. The
// order in which range and position are set therefore doesn't matter in the end.
void TProgressBar::Show() {
    if (Peer() == nullptr) return;
    // A native bar shows an empty range as busy, or as full; this bar shows nothing done.
    if (max_ <= min_) return Peer()->ShowProgress(0, 1, 0);
    Peer()->ShowProgress(min_, max_, std::clamp(position_, min_, max_));
}

// An exception here leaves the form unbuilt, so its destructor, and with it DestroyFormWindow,
// does not run; the controls made so far are released as members.
TForm::TForm(const TFormDesc& desc, const TComponentDesc* components, size_t count) : desc_(desc) {
    for (size_t i = 0; i < count; ++i) {
        std::unique_ptr<TControl> control = MakeControl(components[i]);
        // Only a control described before may hold this one, so no control holds itself.
        if (const char* parent = components[i].Parent; parent != nullptr) {
            // The new control joins the list further down, so this search sees earlier ones only.
            control->parent_ = FindControl(parent);
            if (control->parent_ == nullptr)
                throw Exception("The control " + control->Name() + " is described before its parent " +
                                parent);
        }
        controls_.push_back(std::move(control));
    }
}

// The window goes first, while the controls it shows still exist; they are released after this
// body.
TForm::~TForm() { backend::DestroyFormWindow(*this); }

TControl* TForm::FindControl(const std::string& name) const {
    for (const auto& control : controls_)
        if (control->Name() == name) return control.get();
    return nullptr;
}

std::vector<TControl*> TForm::TabChain() const {
    std::vector<TControl*> chain;
    AppendTabChain(controls_, nullptr, chain);
    return chain;
}

// A bottom-aligned control spans its parent's width and keeps its height. In a client area of 400
// x 300, a panel 40 high gets {0, 260, 400, 40}, and a bottom-aligned child 10 high inside it gets
// {0, 30, 400, 10}. Other controls keep their designed bounds whatever the client size.
TRect TForm::BoundsInParent(const TControl& control, int clientWidth, int clientHeight) const {
    const TComponentDesc& desc = control.Desc();
    if (!desc.AlignBottom) return {desc.Left, desc.Top, desc.Width, desc.Height};
    int parentWidth = clientWidth, parentHeight = clientHeight;
    if (const TControl* parent = control.Parent()) {
        const TRect outer = BoundsInParent(*parent, clientWidth, clientHeight);
        parentWidth = outer.Width;
        parentHeight = outer.Height;
    }
    return {0, parentHeight - desc.Height, parentWidth, desc.Height};
}

TRect TForm::BoundsInForm(const TControl& control, int clientWidth, int clientHeight) const {
    TRect bounds = BoundsInParent(control, clientWidth, clientHeight);
    // Adds each ancestor's offset: the child at top 30 in the panel at 260 ends up at 290 in the
    // form.
    for (const TControl* parent = control.Parent(); parent != nullptr; parent = parent->Parent()) {
        const TRect outer = BoundsInParent(*parent, clientWidth, clientHeight);
        bounds.Left += outer.Left;
        bounds.Top += outer.Top;
    }
    return bounds;
}

// A control with fixed bounds still moves on resize when an ancestor is aligned to the bottom, so
// the whole parent chain is checked.
bool TForm::FollowsClientSize(const TControl& control) const {
    for (const TControl* at = &control; at != nullptr; at = at->Parent())
        if (at->Desc().AlignBottom) return true;
    return false;
}

void TForm::Create() {
    backend::CreateFormWindow(*this);
    // Setting the position to itself sends range and position to the peer, as calls made before it
    // existed showed nothing.
    for (const auto& control : controls_)
        if (auto* bar = dynamic_cast<TProgressBar*>(control.get())) bar->SetPosition(bar->Position());
    // Runs before the window is shown, so what the handler fills in is there from the start. If it
    // throws, the error is reported and the form is shown all the same.
    if (OnCreate) Application->Dispatch([this] { OnCreate(this); });
    backend::ShowFormWindow(*this);
}

void TForm::Close() {
    bool closed = false;
    Application->Dispatch([this, &closed] {
        // Without an OnClose handler the form counts as closed. If the handler throws, closed
        // stays false and the program goes on.
        TCloseAction action = TCloseAction::caHide;
        if (OnClose) OnClose(this, action);
        closed = action != TCloseAction::caNone;
    });
    if (closed && Application->MainForm() == this) Application->Terminate();
    // Dispatch made this check before Terminate was called, so it has to be made again.
    EndLoopOnceDone();
}

void TApplication::Initialize(int& argc, char** argv) {
    title_ = TitleFromProgramPath(backend::Initialize(argc, argv));
}

void TApplication::AdoptMainForm(std::unique_ptr<TForm> form) {
    // The first form stays the main one; a later one is destroyed with the parameter.
    if (!mainForm_) mainForm_ = std::move(form);
}

void TApplication::Run() {
    // OnCreate may already have closed the form. EndLoop does nothing before a loop runs, so a
    // loop entered then would miss its end.
    if (!mainForm_ || LoopMayEnd()) return;
    backend::RunLoop();
}

void TApplication::ProcessMessages() { backend::ProcessMessages(); }

void TApplication::PaintWhileBusy() { backend::PaintWhileBusy(); }

void TApplication::ShowException(const std::exception& failure) {
    // The whole message: a text typed into a field and quoted in it may hold a zero character,
    // where what() would end it.
    const auto* exception = dynamic_cast<const Exception*>(&failure);
    const std::string message = exception != nullptr ? exception->Message() : failure.what();
    backend::ShowErrorBox(title_, ErrorReportText(message));
}

void TApplication::Dispatch(const std::function<void()>& handler) {
    ++runningHandlers_;
    try {
        handler();
    } catch (const std::exception& failure) {
        ShowException(failure);
    }
    // Lowered after the error box is closed, and before the loop check below, which then no longer
    // counts this handler. Handlers nest, as when a click handler calls Close, hence a count and
    // not a flag.
    --runningHandlers_;
    backend::HandlerReturned();
    EndLoopOnceDone();
}

void TScreen::SetCursor(TCursor cursor) {
    if (cursor == cursor_) return;
    cursor_ = cursor;
    backend::SetCursor(cursor);
}

void ShowMessage(const std::string& text) { backend::ShowMessageBox(Application->Title(), text); }
