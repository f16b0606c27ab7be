// Each control's native window, made from its line of the form description, and the peer
// through which the portable control speaks its messages.
#pragma once

#include <windows.h>

#include <memory>

#include "toolkit/backend.h"

namespace toolkit_win32 {

class WindowPeer : public TControlPeer {
public:
    explicit WindowPeer(HWND handle) : handle_(handle) {}
    HWND Handle() const { return handle_; }
    std::string GetText() const override;
    void SetText(const std::string& text) override;

protected:
    HWND handle_;
};

// Creates the control's window on the form's window at its place in the form, with its caption or
// text, settings and the form's font, and gives the control its peer.
HWND CreateControlWindow(TControl& control, HWND form, HFONT font, int id, const TRect& at);
// Moves the control's window to a place in the form. A label is as wide as its caption, as a
// label sizes itself to its text: with the form's font that is the width of the description;
// with a wider stand-in font it grows and never wraps.
void PlaceControlWindow(const TControl& control, const TRect& at);

}  // namespace toolkit_win32
