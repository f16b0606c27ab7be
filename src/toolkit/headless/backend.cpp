// The headless backend: peers in memory, boxes recorded, ProcessMessages calls a test's hook.
#include <map>
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/headless/headless.h"

namespace {

// Histories live outside the peers, keyed by control name, so they outlast the peers and
// same-named controls share one until Reset.
std::map<std::string, std::vector<headless::ShownProgress>> progressShown;

class MemoryPeer : public TControlPeer {
public:
    // A description without text gives an empty string, since a std::string must not be built from
    // a null pointer.
    explicit MemoryPeer(const TComponentDesc& desc)
        : name_(desc.Name), text_(desc.Text != nullptr ? desc.Text : "") {}
    // Once a line has been appended, the text is built from the lines alone, each with its own
    // newline: "a" and "b" read back as "a\nb\n".
    std::string GetText() const override {
        if (lines_.empty()) return text_;
        std::string text;
        for (const auto& line : lines_) text.append(line).append("\n");
        return text;
    }
    void SetText(const std::string& text) override { text_ = text; }
    void AppendLine(const std::string& line) override { lines_.push_back(line); }
    int LineCount() const override { return static_cast<int>(lines_.size()); }
    // The range is tested before the cast, because a negative index would turn into a huge size_t.
    std::string GetLine(int index) const override {
        return index >= 0 && index < LineCount() ? lines_[static_cast<size_t>(index)] : std::string();
    }
    // A bar's history is kept by name, so a test can follow it the way a user watches it.
    void ShowProgress(int min, int max, int position) override {
        progressShown[name_].push_back({min, max, position});
    }

private:
    std::string name_;
    std::string text_;
    std::vector<std::string> lines_;
};

std::function<void()> processHook;
std::function<void(const std::string&, const std::string&)> boxHook;
std::vector<headless::ShownBox> boxes;
int processCalls = 0;

// While the hook runs, ShownBoxes does not yet hold this box; a box raised from inside the hook is
// therefore listed ahead of it.
void Record(const std::string& kind, const std::string& caption, const std::string& text) {
    if (boxHook) boxHook(kind, text);
    boxes.push_back({kind, caption, text});
}

}  // namespace

namespace headless {

void SetProcessMessagesHook(std::function<void()> hook) { processHook = std::move(hook); }
void SetMessageBoxHook(std::function<void(const std::string&, const std::string&)> hook) {
    boxHook = std::move(hook);
}
// This is the live list, not a copy: later boxes appear in it and Reset empties it.
const std::vector<ShownBox>& ShownBoxes() { return boxes; }
std::vector<std::string> Texts(const std::string& kind) {
    std::vector<std::string> texts;
    for (const auto& box : boxes)
        if (box.Kind == kind) texts.push_back(box.Text);
    return texts;
}
int ProcessMessagesCalls() { return processCalls; }
// Looking up with find leaves the map unchanged for a bar that was never shown.
std::vector<ShownProgress> ProgressHistory(const std::string& name) {
    const auto found = progressShown.find(name);
    return found != progressShown.end() ? found->second : std::vector<ShownProgress>();
}
// The hooks go as well, so a test installs them after this call. Texts and lines held by existing
// peers stay.
void Reset() {
    progressShown.clear();
    processHook = nullptr;
    boxHook = nullptr;
    boxes.clear();
    processCalls = 0;
    Application->ClearTerminated();
}

}  // namespace headless

namespace backend {

std::string Initialize(int& argc, char** argv) { return argc > 0 ? argv[0] : ""; }
void CreateFormWindow(TForm& form) {
    for (const auto& control : form.Controls())
        control->SetPeer(std::make_unique<MemoryPeer>(control->Desc()));
}
void ShowFormWindow(TForm& /*form*/) {}
void DestroyFormWindow(TForm& /*form*/) {}
void RunLoop() {}
void LoopMayEnd() {}
void HandlerReturned() {}
void ProcessMessages() {
    // Counted before the hook runs and also without one, so a hook that reads the count on the
    // first call sees 1.
    ++processCalls;
    if (processHook) {
        // A hook that acts (a click, a close) may process messages again; it runs once per call.
        const auto hook = processHook;
        // Calling the copy keeps the running function alive when it replaces the hook or calls
        // Reset.
        hook();
    }
}
void ShowMessageBox(const std::string& caption, const std::string& text) { Record("message", caption, text); }
void ShowErrorBox(const std::string& caption, const std::string& text) { Record("error", caption, text); }
void SetCursor(TCursor /*cursor*/) {}

}  // namespace backend
