// Widgets and peers of the controls: QLabel, QLineEdit, QPlainTextEdit, QPushButton, QGroupBox,
// QProgressBar.
#include "toolkit/qt/control_peers.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBlock>
#include <limits>

#include "toolkit/backend.h"
#include "toolkit/qt/log_appender.h"
#include "toolkit/qt/paced_progress.h"

namespace toolkit_qt {
namespace {

QString TextOf(const TComponentDesc& desc) {
    return QString::fromStdString(desc.Text != nullptr ? desc.Text : "");
}

// The peers keep a guarded pointer: the window, which owns the widgets, goes before the controls.
class EditPeer : public TControlPeer {
public:
    // A scan reads its fields for every probe: the text is kept as the program reads it, and
    // converted again only after the field has changed (by the user or by SetText).
    explicit EditPeer(QLineEdit* edit) : edit_(edit) {
        changed_ = QObject::connect(edit, &QLineEdit::textChanged, edit, [this] { stale_ = true; });
    }
    ~EditPeer() override { QObject::disconnect(changed_); }
    EditPeer(const EditPeer&) = delete;
    EditPeer& operator=(const EditPeer&) = delete;
    std::string GetText() const override {
        if (!edit_) return {};
        if (stale_) {
            text_ = edit_->text().toStdString();
            stale_ = false;
        }
        return text_;
    }
    void SetText(const std::string& text) override {
        if (!edit_) return;
        edit_->setText(QString::fromStdString(text));
        // A long text shows from its start, as a field the user has not yet entered does.
        edit_->setCursorPosition(0);
    }

private:
    QPointer<QLineEdit> edit_;
    QMetaObject::Connection changed_;
    mutable std::string text_;
    mutable bool stale_ = true;
};

class MemoPeer : public TControlPeer {
public:
    MemoPeer(QPlainTextEdit* memo, LogAppender* appender) : memo_(memo), appender_(appender) {}
    std::string GetText() const override {
        return Document() ? memo_->toPlainText().toStdString() : std::string();
    }
    // Appending adds one block at the end of the document, whatever its length.
    void AppendLine(const std::string& line) override {
        if (appender_) appender_->Append(QString::fromStdString(line));
    }
    // Lines are the memo's paragraphs, not its wrapped rows; an empty memo holds none.
    int LineCount() const override {
        const QTextDocument* document = Document();
        if (document == nullptr) return 0;
        if (document->blockCount() == 1 && document->firstBlock().length() <= 1) return 0;
        return document->blockCount();
    }
    std::string GetLine(int index) const override {
        if (index < 0 || index >= LineCount()) return {};
        return Document()->findBlockByNumber(index).text().toStdString();
    }

private:
    // The memo's document with every line appended so far.
    const QTextDocument* Document() const {
        if (!memo_) return nullptr;
        if (appender_) appender_->Flush();
        return memo_->document();
    }

    QPointer<QPlainTextEdit> memo_;
    QPointer<LogAppender> appender_;  // owned by the memo
};

class ProgressPeer : public TControlPeer {
public:
    explicit ProgressPeer(PacedProgress* shown) : shown_(shown) {}
    void ShowProgress(int min, int max, int position) override {
        if (shown_) shown_->Set(min, max, position);
    }

private:
    QPointer<PacedProgress> shown_;  // owned by the bar
};

QWidget* CreateLabel(TControl& control, QWidget& parent) {
    auto* label = new QLabel(TextOf(control.Desc()), &parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    control.SetPeer(std::make_unique<TControlPeer>());
    return label;
}

QWidget* CreateEdit(TControl& control, QWidget& parent) {
    auto* edit = new QLineEdit(TextOf(control.Desc()), &parent);
    // Texts are used exactly as typed; there is no limit to their length.
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setCursorPosition(0);
    control.SetPeer(std::make_unique<EditPeer>(edit));
    return edit;
}

QWidget* CreateMemo(TControl& control, QWidget& parent) {
    const TComponentDesc& desc = control.Desc();
    auto* memo = new QPlainTextEdit(&parent);
    memo->setPlainText(TextOf(desc));
    memo->setLineWrapMode(desc.WordWrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    memo->setVerticalScrollBarPolicy(desc.VerticalScroll ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The Tab key moves on to the next control, as in every other field of the window.
    memo->setTabChangesFocus(true);
    // The program appends many lines; an undo history of each would cost memory and time.
    memo->setUndoRedoEnabled(false);
    control.SetPeer(std::make_unique<MemoPeer>(memo, new LogAppender(*memo)));
    return memo;
}

QWidget* CreateButton(TControl& control, QWidget& parent) {
    auto* button = new QPushButton(TextOf(control.Desc()), &parent);
    button->setAutoDefault(false);
    // A click runs through the control, so a failure of its handler reaches the error report.
    auto* portable = dynamic_cast<TButton*>(&control);
    QObject::connect(button, &QPushButton::clicked, button, [portable] {
        if (portable != nullptr) portable->Click();
    });
    control.SetPeer(std::make_unique<TControlPeer>());
    return button;
}

QWidget* CreateGroupBox(TControl& control, QWidget& parent) {
    auto* group = new QGroupBox(TextOf(control.Desc()), &parent);
    control.SetPeer(std::make_unique<TControlPeer>());
    return group;
}

QWidget* CreateProgressBar(TControl& control, QWidget& parent) {
    auto* bar = new QProgressBar(&parent);
    bar->setTextVisible(false);
    control.SetPeer(std::make_unique<ProgressPeer>(new PacedProgress(*bar)));
    return bar;
}

}  // namespace

QWidget* CreateControlWidget(TControl& control, QWidget& parent) {
    QWidget* widget = nullptr;
    switch (control.Desc().Kind) {
        case TControlKind::Label: widget = CreateLabel(control, parent); break;
        case TControlKind::Edit: widget = CreateEdit(control, parent); break;
        case TControlKind::Memo: widget = CreateMemo(control, parent); break;
        case TControlKind::Button: widget = CreateButton(control, parent); break;
        case TControlKind::GroupBox: widget = CreateGroupBox(control, parent); break;
        case TControlKind::ProgressBar: widget = CreateProgressBar(control, parent); break;
    }
    widget->setObjectName(QString::fromStdString(control.Name()));
    if (!control.TakesFocus()) widget->setFocusPolicy(Qt::NoFocus);
    return widget;
}

}  // namespace toolkit_qt
