// The headless boxes: recorded, and handed to a test's hook, never shown.
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/headless/headless.h"
#include "toolkit/headless/parts.h"

namespace toolkit_headless {
namespace {

std::function<void(const std::string&, const std::string&)> boxHook;
// Grows with each message or error box until ForgetBoxes empties it.
std::vector<headless::ShownBox> boxes;

void Record(const std::string& kind, const std::string& caption, const std::string& text) {
    // The hook comes first, so if it throws, the box is not recorded.
    if (boxHook) boxHook(kind, text);
    boxes.push_back({kind, caption, text});
}

}  // namespace

// Part of headless::Reset; the hook is dropped too, so it has to be set again afterwards.
void ForgetBoxes() {
    boxHook = nullptr;
    boxes.clear();
}

}  // namespace toolkit_headless

namespace headless {

void SetMessageBoxHook(std::function<void(const std::string&, const std::string&)> hook) {
    toolkit_headless::boxHook = std::move(hook);
}
// The reference stays valid, but a reference to one of its elements may not survive the next box.
const std::vector<ShownBox>& ShownBoxes() { return toolkit_headless::boxes; }
// Returns copies in the order shown; a kind that matches no box gives an empty list.
std::vector<std::string> Texts(const std::string& kind) {
    std::vector<std::string> texts;
    for (const auto& box : toolkit_headless::boxes)
        if (box.Kind == kind) texts.push_back(box.Text);
    return texts;
}

}  // namespace headless

namespace backend {

void ShowMessageBox(const std::string& caption, const std::string& text) {
    toolkit_headless::Record("message", caption, text);
}
void ShowErrorBox(const std::string& caption, const std::string& text) {
    toolkit_headless::Record("error", caption, text);
}

}  // namespace backend
