// The form's window and the backend's services that create, show and destroy it.
#include "toolkit/qt/form_window.h"

#include <QCloseEvent>
#include <QResizeEvent>

#include "toolkit/backend.h"
#include "toolkit/qt/control_peers.h"
#include "toolkit/qt/frame_clock.h"
#include "toolkit/qt/look.h"

namespace toolkit_qt {
namespace {

std::unordered_map<const TForm*, FormWindow*> windows;

}  // namespace

FormWindow::FormWindow(TForm& form) : form_(form) {
    const TFormDesc& desc = form.Desc();
    setObjectName(QString::fromStdString(desc.Name));
    setWindowTitle(QString::fromUtf8(desc.Caption));
    setWindowIcon(ProgramIcon());
    setFont(FormFont(desc));
    setAutoFillBackground(true);
    // The designed position is the frame's corner; the size is the client area.
    move(desc.Left, desc.Top);
    resize(desc.ClientWidth, desc.ClientHeight);
    // A control is described after the container that holds it, so its parent widget is made.
    for (const auto& control : form.Controls()) {
        QWidget* parent = control->Parent() != nullptr ? widgets_.at(control->Parent()) : this;
        widgets_[control.get()] = CreateControlWidget(*control, *parent);
    }
    PlaceControls(true);
    const std::vector<TControl*> chain = form.TabChain();
    for (size_t i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(widgets_.at(chain[i - 1]), widgets_.at(chain[i]));
    if (!chain.empty()) firstFocus_ = widgets_.at(chain.front());
    new WindowPainter(*this);  // owned by the window
}

void FormWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    form_.Close();
}

void FormWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    PlaceControls(false);
}

void FormWindow::PlaceControls(bool allOfThem) {
    for (const auto& control : form_.Controls()) {
        if (!allOfThem && !form_.FollowsClientSize(*control)) continue;
        const auto widget = widgets_.find(control.get());
        if (widget == widgets_.end()) continue;  // a resize while the widgets are made
        const TRect at = form_.BoundsInParent(*control, width(), height());
        widget->second->setGeometry(at.Left, at.Top, at.Width, at.Height);
    }
}

}  // namespace toolkit_qt

namespace backend {

void CreateFormWindow(TForm& form) {
    DestroyFormWindow(form);
    toolkit_qt::windows[&form] = new toolkit_qt::FormWindow(form);
}

void ShowFormWindow(TForm& form) {
    const auto found = toolkit_qt::windows.find(&form);
    if (found == toolkit_qt::windows.end()) return;
    toolkit_qt::FormWindow* window = found->second;
    window->show();
    window->activateWindow();
    if (QWidget* first = window->FirstFocus()) first->setFocus(Qt::ActiveWindowFocusReason);
}

void DestroyFormWindow(TForm& form) {
    const auto found = toolkit_qt::windows.find(&form);
    if (found == toolkit_qt::windows.end()) return;
    delete found->second;
    toolkit_qt::windows.erase(found);
}

}  // namespace backend
