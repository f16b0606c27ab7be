// The top-level window of a form: its controls where the form places them, placed again on
// resize, the Tab key following the form's tab chain, and a close request handed to the form.
#pragma once

#include <QWidget>
#include <unordered_map>

#include "toolkit/toolkit.h"

namespace toolkit_qt {

class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm& form);
    // The widget that has the focus when the window first shows.
    QWidget* FirstFocus() const { return firstFocus_; }

protected:
    // The window never closes itself: the form decides, by its own rule, whether the program ends.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceControls(bool allOfThem);

    TForm& form_;
    std::unordered_map<const TControl*, QWidget*> widgets_;
    QWidget* firstFocus_ = nullptr;
};

}  // namespace toolkit_qt
