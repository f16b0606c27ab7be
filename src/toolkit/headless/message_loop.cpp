// The headless message loop: none runs; ProcessMessages and PaintWhileBusy each call a test's
// hook, and are counted.
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/headless/headless.h"
#include "toolkit/headless/parts.h"

namespace toolkit_headless {
namespace {

std::function<void()> processHook;
std::function<void()> paintHook;
int processCalls = 0;
int paintCalls = 0;

}  // namespace

void ForgetLoop() {
    processHook = nullptr;
    paintHook = nullptr;
    processCalls = 0;
    paintCalls = 0;
}

}  // namespace toolkit_headless

namespace headless {

void SetProcessMessagesHook(std::function<void()> hook) { toolkit_headless::processHook = std::move(hook); }
void SetPaintWhileBusyHook(std::function<void()> hook) { toolkit_headless::paintHook = std::move(hook); }
int ProcessMessagesCalls() { return toolkit_headless::processCalls; }
int PaintWhileBusyCalls() { return toolkit_headless::paintCalls; }

}  // namespace headless

namespace backend {

void RunLoop() {}
void EndLoop() {}
void HandlerReturned() {}
void ProcessMessages() {
    ++toolkit_headless::processCalls;
    if (toolkit_headless::processHook) {
        // A hook that acts (a click, a close) may process messages again; it runs once per call.
        const auto hook = toolkit_headless::processHook;
        hook();
    }
}
void PaintWhileBusy() {
    ++toolkit_headless::paintCalls;
    if (toolkit_headless::paintHook) toolkit_headless::paintHook();
}

}  // namespace backend
