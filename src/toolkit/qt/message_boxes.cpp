// The Qt backend's modal boxes: ShowMessage's plain message and the error report.
#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

#include "toolkit/backend.h"

namespace {

// A box that keeps every other window of the program from taking input until its "OK".
void RunModalBox(QMessageBox::Icon icon, const std::string& caption, const std::string& text) {
    QMessageBox box(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
    // Messages are shown as they are: a path or a server's words are no markup.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.exec();
}

}  // namespace

namespace backend {

void ShowMessageBox(const std::string& caption, const std::string& text) {
    RunModalBox(QMessageBox::NoIcon, caption, text);
}

void ShowErrorBox(const std::string& caption, const std::string& text) {
    RunModalBox(QMessageBox::Critical, caption, text);
}

}  // namespace backend
