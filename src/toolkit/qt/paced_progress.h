// Shows a job's progress on a QProgressBar once per frame. Setting a bar's value costs
// more than a probe's own work in the program (Qt formats the bar's text and tells accessibility
// tools), and a check moves it after every probe.
#pragma once

#include <QProgressBar>

#include "toolkit/qt/paced_view.h"

namespace toolkit_qt {

class PacedProgress : public PacedView {
public:
    // Owned by bar.
    explicit PacedProgress(QProgressBar& bar);

    // A range that is never empty and the position already clamped to it; the bar shows them by
    // the frame's end.
    void Set(int min, int max, int position);

protected:
    void Show() override;

private:
    QProgressBar& bar_;
    int min_ = 0;
    int max_ = 0;
    int position_ = 0;
};

}  // namespace toolkit_qt
