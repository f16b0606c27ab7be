// The headless peers: texts and lines in memory, and every state a progress bar was shown in.
#include <map>

#include "toolkit/backend.h"
#include "toolkit/headless/headless.h"
#include "toolkit/headless/parts.h"

namespace toolkit_headless {
namespace {

std::map<std::string, std::vector<headless::ShownProgress>> progressShown;

class MemoryPeer : public TControlPeer {
public:
    explicit MemoryPeer(const TComponentDesc& desc)
        : name_(desc.Name), text_(desc.Text != nullptr ? desc.Text : "") {}
    std::string GetText() const override {
        if (lines_.empty()) return text_;
        std::string text;
        for (const auto& line : lines_) text.append(line).append("\n");
        return text;
    }
    void SetText(const std::string& text) override { text_ = text; }
    void AppendLine(const std::string& line) override { lines_.push_back(line); }
    int LineCount() const override { return static_cast<int>(lines_.size()); }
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

}  // namespace

std::unique_ptr<TControlPeer> MakePeer(const TControl& control) {
    return std::make_unique<MemoryPeer>(control.Desc());
}

void ForgetProgress() { progressShown.clear(); }

}  // namespace toolkit_headless

namespace headless {

std::vector<ShownProgress> ProgressHistory(const std::string& name) {
    const auto found = toolkit_headless::progressShown.find(name);
    return found != toolkit_headless::progressShown.end() ? found->second : std::vector<ShownProgress>();
}

}  // namespace headless
