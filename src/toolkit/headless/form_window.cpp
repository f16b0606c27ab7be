// The headless form "window": only the controls' peers, in memory.
#include "toolkit/backend.h"
#include "toolkit/headless/parts.h"

namespace backend {

void CreateFormWindow(TForm& form) {
    for (const auto& control : form.Controls()) control->SetPeer(toolkit_headless::MakePeer(*control));
}
void ShowFormWindow(TForm& /*form*/) {}
void DestroyFormWindow(TForm& /*form*/) {}

}  // namespace backend
