// A widget that a running job changes thousands of times a second: a change is held, and the
// widget shows the latest state at the next frame, or sooner when the handler that changed it
// returns or when it is read or used. What the program reads back is kept by the controls or
// handed over on demand, so the program never sees a widget behind.
#pragma once

#include <QObject>

namespace toolkit_qt {

class PacedView : public QObject {
public:
    // owner is the widget shown; the view goes with it.
    explicit PacedView(QObject& owner);
    ~PacedView() override;
    PacedView(const PacedView&) = delete;
    PacedView& operator=(const PacedView&) = delete;

    // Shows the latest state now, if the widget is behind.
    void CatchUp();

protected:
    // A change is held; the widget catches up at the next frame at the latest.
    void FallBehind();
    bool Behind() const { return behind_; }
    // Brings the widget up to the latest state.
    virtual void Show() = 0;

private:
    bool behind_ = false;
};

}  // namespace toolkit_qt
