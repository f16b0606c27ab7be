// What a toolkit backend provides: a peer for each control, and the few services of the
// application object that need the window system. Included by backends only.
#pragma once

#include <memory>
#include <string>

#include "toolkit/toolkit.h"

// A control as the backend shows it. Edits and memos keep their text in the peer, since the
// user changes it there; every other state is kept by the portable control and pushed to the peer.
class TControlPeer {
public:
    virtual ~TControlPeer() = default;
    virtual std::string GetText() const { return {}; }
    virtual void SetText(const std::string& /*text*/) {}
    // Memo.
    virtual void AppendLine(const std::string& /*line*/) {}
    virtual int LineCount() const { return 0; }
    virtual std::string GetLine(int /*index*/) const { return {}; }
    // Progress bar: the range and the position already clamped to it.
    virtual void ShowProgress(int /*min*/, int /*max*/, int /*position*/) {}
};

namespace backend {

// Initialises the window system; returns the path of the program file (argv[0], or the module's
// own name where the system knows it better).
std::string Initialize(int& argc, char** argv);
// Creates the form's window, hidden, and a peer for each of its controls.
void CreateFormWindow(TForm& form);
// Shows the window for the first time; called after OnCreate.
void ShowFormWindow(TForm& form);
void DestroyFormWindow(TForm& form);
void RunLoop();
// Called whenever a handler has returned or the application has been told to end, so the loop
// can end once both hold.
void LoopMayEnd();
// Called whenever a handler has returned: the window shows at once the state the handler left,
// also where it is shown frame by frame while handlers run.
void HandlerReturned();
void ProcessMessages();
void ShowMessageBox(const std::string& caption, const std::string& text);
void ShowErrorBox(const std::string& caption, const std::string& text);
void SetCursor(TCursor cursor);

}  // namespace backend
