// The headless toolkit backend: controls live in memory, message boxes are recorded, and
// ProcessMessages calls a hook, so a test can act exactly where a user could.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace headless {

// Called once by every ProcessMessages; empty by default.
void SetProcessMessagesHook(std::function<void()> hook);
// Called once by every PaintWhileBusy, where the window would paint; empty by default.
void SetPaintWhileBusyHook(std::function<void()> hook);
// Called when a message box would be shown, with the box's kind ("error" or "message"),
// caption and text, before it is recorded.
void SetMessageBoxHook(std::function<void(const std::string& kind, const std::string& text)> hook);

struct ShownBox {
    std::string Kind;  // "error" or "message"
    std::string Caption;
    std::string Text;
};
// Every box shown since the last Reset, in order.
const std::vector<ShownBox>& ShownBoxes();
// The texts of the shown boxes of one kind.
std::vector<std::string> Texts(const std::string& kind);
int ProcessMessagesCalls();
// The calls of TApplication::PaintWhileBusy since the last Reset.
int PaintWhileBusyCalls();

// One state a progress bar was shown in: its range and the position as shown, clamped to it.
struct ShownProgress {
    int Min, Max, Position;
    bool operator==(const ShownProgress&) const = default;
};
// Every state the named progress bar was shown in since the last Reset, in order.
std::vector<ShownProgress> ProgressHistory(const std::string& name);
// Forgets boxes, hooks, counts and progress histories, and clears the application's terminated state.
void Reset();

}  // namespace headless
