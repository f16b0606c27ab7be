// The top-level window of a form: its controls at fixed places, the controls aligned to the
// bottom kept there on resize, and a close request handed to the form.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

#include "toolkit/toolkit.h"

class FormWindow : public QWidget {
public:
    explicit FormWindow(TForm& form);
    // The widget that has the focus when the window first shows.
    QWidget* FirstFocus() const { return tabChain_.empty() ? nullptr : tabChain_.front(); }

protected:
    // The window never closes itself: the form decides, by its own rule, whether the program ends.
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void KeepAlignedControls();

    TForm& form_;
    std::map<std::string, QWidget*> widgets_;
    std::vector<QWidget*> tabChain_;
};
