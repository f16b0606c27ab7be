// The main window on the headless toolkit, pointed at the loopback peers: the fixture of the
// core's end-to-end suites.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "rtl/exception.h"
#include "rtl/streams.h"
#include "support/loopback_form.h"
#include "support/peers.h"
#include "toolkit/headless/headless.h"

namespace headless {
inline void PrintTo(const ShownProgress& shown, std::ostream* out) {
    *out << "{" << shown.Min << ", " << shown.Max << ", " << shown.Position << "}";
}
}  // namespace headless

// Whether another opener could take the file without sharing now, that is, nobody holds it.
inline bool NobodyHolds(const std::string& path) {
    try {
        TFileStream stream(path, fmOpenRead | fmShareExclusive);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

class HeadlessForm : public testing::Test {
protected:
    void SetUp() override {
        headless::Reset();
        Screen->SetCursor(crDefault);
        form = std::make_unique<TForm1>();
        form->Create();
        AimAtLoopback(*form);
    }
    void TearDown() override {
        form.reset();
        headless::Reset();
    }
    // A fresh window and a fresh record of boxes, hooks and bars, for the next case of a table.
    void Renew() {
        TearDown();
        SetUp();
    }

    // Points the connection fields at a server port and a path on it.
    void PointAt(int port, const std::string& path) { SetServerFile(*form, std::to_string(port), path); }

    std::vector<std::string> Log() const { return LogLines(*form); }
    static std::vector<std::string> Errors() { return headless::Texts("error"); }
    static std::vector<std::string> Messages() { return headless::Texts("message"); }
    static std::vector<headless::ShownProgress> Bar() { return headless::ProgressHistory("pgs"); }

    std::unique_ptr<TForm1> form;
};
