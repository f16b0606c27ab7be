// The headless application: the program's name from its arguments, the cursor kept by the
// portable screen alone, and forgetting what the backend recorded.
#include "toolkit/backend.h"
#include "toolkit/headless/headless.h"
#include "toolkit/headless/parts.h"

namespace headless {

void Reset() {
    toolkit_headless::ForgetProgress();
    toolkit_headless::ForgetBoxes();
    toolkit_headless::ForgetLoop();
    Application->ClearTerminated();
}

}  // namespace headless

namespace backend {

std::string Initialize(int& argc, char** argv) { return argc > 0 ? argv[0] : ""; }
void SetCursor(TCursor /*cursor*/) {}

}  // namespace backend
