// The portable part of the toolkit: controls, the form, the application object, the error report.
#include "toolkit/toolkit.h"

#include <algorithm>
#include <cctype>

#include "rtl/exception.h"
#include "toolkit/backend.h"

namespace {
TApplication theApplication;
TScreen theScreen;
}  // namespace

TApplication* Application = &theApplication;
TScreen* Screen = &theScreen;

TControl::TControl(TForm& form, const TComponentDesc& desc)
    : form_(form), desc_(desc), name_(desc.Name) {}

TControl::~TControl() = default;

void TControl::SetPeer(std::unique_ptr<TControlPeer> peer) { peer_ = std::move(peer); }

std::string TEdit::Text() const { return Peer() != nullptr ? Peer()->GetText() : std::string(); }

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

TProgressBar::TProgressBar(TForm& form, const TComponentDesc& desc)
    : TControl(form, desc), min_(desc.Min), max_(desc.Max), step_(desc.Step) {}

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

void TProgressBar::StepIt() {
    // Stepping past the maximum starts again from the minimum, as native bars do.
    const int64_t next = static_cast<int64_t>(position_) + step_;
    position_ = next > max_ ? min_ : static_cast<int>(next);
    Show();
}

void TProgressBar::Show() {
    if (Peer() == nullptr) return;
    const int high = std::max(min_, max_);
    Peer()->ShowProgress(min_, high, std::clamp(position_, min_, high));
}

TForm::TForm(const TFormDesc& desc, const TComponentDesc* components, size_t count) : desc_(desc) {
    for (size_t i = 0; i < count; ++i) {
        const TComponentDesc& component = components[i];
        switch (component.Kind) {
            case TControlKind::Label: controls_.push_back(std::make_unique<TLabel>(*this, component)); break;
            case TControlKind::Edit: controls_.push_back(std::make_unique<TEdit>(*this, component)); break;
            case TControlKind::Memo: controls_.push_back(std::make_unique<TMemo>(*this, component)); break;
            case TControlKind::Button: controls_.push_back(std::make_unique<TButton>(*this, component)); break;
            case TControlKind::GroupBox: controls_.push_back(std::make_unique<TGroupBox>(*this, component)); break;
            case TControlKind::ProgressBar: controls_.push_back(std::make_unique<TProgressBar>(*this, component)); break;
        }
    }
}

TForm::~TForm() { backend::DestroyFormWindow(*this); }

TControl* TForm::FindControl(const std::string& name) const {
    for (const auto& control : controls_)
        if (control->Name() == name) return control.get();
    return nullptr;
}

void TForm::Create() {
    backend::CreateFormWindow(*this);
    for (const auto& control : controls_)
        if (auto* bar = dynamic_cast<TProgressBar*>(control.get())) bar->SetPosition(bar->Position());
    if (OnCreate) Application->Dispatch([this] { OnCreate(this); });
    backend::ShowFormWindow(*this);
}

void TForm::Close() {
    bool closed = false;
    Application->Dispatch([this, &closed] {
        TCloseAction action = TCloseAction::caHide;
        if (OnClose) OnClose(this, action);
        closed = action != TCloseAction::caNone;
    });
    if (closed && Application->MainForm() == this) Application->Terminate();
    backend::LoopMayEnd();
}

void TApplication::Initialize(int& argc, char** argv) {
    title_ = TitleFromProgramPath(backend::Initialize(argc, argv));
}

void TApplication::AdoptMainForm(std::unique_ptr<TForm> form) {
    if (!mainForm_) mainForm_ = std::move(form);
}

void TApplication::Run() {
    if (!mainForm_) return;
    backend::RunLoop();
}

void TApplication::ProcessMessages() { backend::ProcessMessages(); }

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
    --runningHandlers_;
    backend::HandlerReturned();
    backend::LoopMayEnd();
}

void TScreen::SetCursor(TCursor cursor) {
    if (cursor == cursor_) return;
    cursor_ = cursor;
    backend::SetCursor(cursor);
}

void ShowMessage(const std::string& text) { backend::ShowMessageBox(Application->Title(), text); }

std::string TitleFromProgramPath(const std::string& programPath) {
    const size_t slash = programPath.find_last_of("/\\");
    std::string name = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    name = name.substr(0, name.find('.'));
    for (size_t i = 1; i < name.size(); ++i)
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    return name;
}

std::string ErrorReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
    return message;
}
