// The headless message loop: none runs; ProcessMessages calls a test's hook, and the calls of
// ProcessMessages and PaintWhileBusy are counted.
#include <utility>

#include "toolkit/backend.h"
#include "toolkit/headless/headless.h"
#include "toolkit/headless/parts.h"

namespace toolkit_headless {
namespace {

std::function<void()> processHook;
int processCalls = 0;
int paintCalls = 0;

}  // namespace

void ForgetLoop() {
    processHook = nullptr;
    processCalls = 0;
    paintCalls = 0;
}

}  // namespace toolkit_headless

namespace headless {

void SetProcessMessagesHook(std::function<void()> hook) { toolkit_headless::processHook = std::move(hook); }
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
void PaintWhileBusy() { ++toolkit_headless::paintCalls; }

}  // namespace backend
