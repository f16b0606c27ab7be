// The form's window and the backend's services that create, show and destroy it.
#include "toolkit/qt/form_window.h"

#include <QCloseEvent>
#include <QResizeEvent>
#include <unordered_map>

#include "rtl/exception.h"
#include "toolkit/backend.h"
#include "toolkit/qt/control_widgets.h"
#include "toolkit/qt/look.h"
#include "toolkit/qt/frame_clock.h"
#include "toolkit/qt/tab_order.h"

namespace {

std::unordered_map<const TForm*, FormWindow*> windows;

}  // namespace

FormWindow::FormWindow(TForm& form) : form_(form) {
    const TFormDesc& desc = form.Desc();
    setObjectName(QString::fromStdString(desc.Name));
    setWindowTitle(QString::fromUtf8(desc.Caption));
    setWindowIcon(qtlook::ProgramIcon());
    setFont(qtlook::FormFont(desc));
    setAutoFillBackground(true);
    // The designed position is the frame's corner; the size is the client area.
    move(desc.Left, desc.Top);
    resize(desc.ClientWidth, desc.ClientHeight);
    // Controls are described after the container that holds them.
    for (const auto& control : form.Controls()) {
        const char* parentName = control->Desc().Parent;
        QWidget* parent = this;
        if (parentName != nullptr) {
            const auto found = widgets_.find(parentName);
            if (found == widgets_.end())
                throw Exception("The control " + control->Name() + " is described before its parent " +
                                parentName);
            parent = found->second;
        }
        widgets_[control->Name()] = qtcontrols::CreateControlWidget(*control, *parent);
    }
    tabChain_ = qttaborder::TabChain(form, widgets_);
    qttaborder::ApplyTabChain(tabChain_);
    KeepAlignedControls();
    new WindowPainter(*this);  // owned by the window
}

void FormWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    form_.Close();
}

void FormWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    KeepAlignedControls();
}

void FormWindow::KeepAlignedControls() {
    for (const auto& control : form_.Controls()) {
        const TComponentDesc& desc = control->Desc();
        if (!desc.AlignBottom) continue;
        const auto found = widgets_.find(control->Name());
        if (found == widgets_.end()) continue;
        QWidget* widget = found->second;
        const QWidget* parent = widget->parentWidget();
        widget->setGeometry(0, parent->height() - desc.Height, parent->width(), desc.Height);
    }
}

namespace backend {

void CreateFormWindow(TForm& form) {
    DestroyFormWindow(form);
    windows[&form] = new FormWindow(form);
}

void ShowFormWindow(TForm& form) {
    const auto found = windows.find(&form);
    if (found == windows.end()) return;
    FormWindow* window = found->second;
    window->show();
    window->activateWindow();
    if (QWidget* first = window->FirstFocus()) first->setFocus(Qt::ActiveWindowFocusReason);
}

void DestroyFormWindow(TForm& form) {
    const auto found = windows.find(&form);
    if (found == windows.end()) return;
    delete found->second;
    windows.erase(found);
}

}  // namespace backend
