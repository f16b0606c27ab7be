// The native peers of the controls: each one holds its window and speaks its messages.
#pragma once

#include <windows.h>

#include <memory>

#include "toolkit/backend.h"

namespace win32 {

class WindowPeer : public TControlPeer {
public:
    explicit WindowPeer(HWND handle) : handle_(handle) {}
    HWND Handle() const { return handle_; }
    std::string GetText() const override;
    void SetText(const std::string& text) override;

protected:
    HWND handle_;
};

// Creates the peer that fits the control's kind around its window.
std::unique_ptr<WindowPeer> MakePeer(TControlKind kind, HWND handle);

}  // namespace win32
