// What a toolkit backend provides: a peer for each control, and the few services of the
// application object that need the window system. Included by backends only. The rules every
// backend keeps (the tab chain, where controls sit, when the loop ends, how a bar shows an empty
// range) are answered by the portable toolkit; a backend maps the answers to the window system.
//
// Every backend carries the same files, each for one group of these services:
//   application.cpp    start-up and the program file's name, the screen cursor
//   message_loop.cpp   the message loop, ProcessMessages, painting while a handler is busy
//   form_window.cpp    the form's window: created, shown, destroyed; its controls placed
//   control_peers.cpp  each control's counterpart, made from its description line, and its peer
//   message_boxes.cpp  ShowMessage's box and the error report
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
    // Progress bar: a range that is never empty, and the position already clamped to it.
    virtual void ShowProgress(int /*min*/, int /*max*/, int /*position*/) {}
};

namespace backend {

// While a handler runs, the window is shown at most 30 times a second: smooth to the eye for a
// log that scrolls and a bar that moves, and half the work of a display's 60 frames.
inline constexpr int kFrameMilliseconds = 33;

// Initialises the window system; returns the path of the program file (argv[0], or the module's
// own name where the system knows it better).
std::string Initialize(int& argc, char** argv);
// Creates the form's window, hidden, and a peer for each of its controls. The controls sit where
// TForm::BoundsInParent puts them, those that follow the client area are placed again whenever
// it changes size, and the Tab key follows TForm::TabChain.
void CreateFormWindow(TForm& form);
// Shows the window for the first time; called after OnCreate.
void ShowFormWindow(TForm& form);
void DestroyFormWindow(TForm& form);
// Runs the message loop until TApplication::LoopMayEnd holds.
void RunLoop();
// Called when TApplication::LoopMayEnd has come to hold: the loop ends, also where it is waiting
// for a message.
void EndLoop();
// Called whenever a handler has returned: the window shows at once the state the handler left,
// also where it is shown frame by frame while handlers run.
void HandlerReturned();
void ProcessMessages();
// TApplication::PaintWhileBusy: at most once per frame (kFrameMilliseconds), the window paints
// what changed and what was uncovered; no input is taken.
void PaintWhileBusy();
void ShowMessageBox(const std::string& caption, const std::string& text);
void ShowErrorBox(const std::string& caption, const std::string& text);
void SetCursor(TCursor cursor);

}  // namespace backend
