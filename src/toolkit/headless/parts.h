// The parts of the headless backend as the others see them: the peers, and forgetting what each
// part recorded for the tests (headless::Reset).
#pragma once

#include <memory>

#include "toolkit/backend.h"

namespace toolkit_headless {

std::unique_ptr<TControlPeer> MakePeer(const TControl& control);

void ForgetProgress();
void ForgetBoxes();
void ForgetLoop();

}  // namespace toolkit_headless
