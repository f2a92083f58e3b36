#include "find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>

namespace workbench::ui {

FindBar::FindBar(QPlainTextEdit* view, QWidget* parent)
    : QWidget(parent), view_(view), field_(new QLineEdit(this)), outcome_(new QLabel(this)) {
    setObjectName("findBar");
    field_->setObjectName("findText");
    field_->setClearButtonEnabled(true);
    auto* label = new QLabel("&Find:", this);
    label->setBuddy(field_);
    auto* next = new QPushButton("&Next", this);
    next->setObjectName("findNext");
    auto* previous = new QPushButton("&Previous", this);
    previous->setObjectName("findPrevious");
    auto* close = new QPushButton("Close", this);
    close->setObjectName("findClose");
    for (QPushButton* button : {next, previous, close}) button->setAutoDefault(false);
    outcome_->setObjectName("findOutcome");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(layout->contentsMargins().left(), 0, layout->contentsMargins().right(), 0);
    layout->addWidget(label);
    layout->addWidget(field_, 1);
    layout->addWidget(next);
    layout->addWidget(previous);
    layout->addWidget(outcome_);
    layout->addWidget(close);

    field_->installEventFilter(this);
    connect(field_, &QLineEdit::textEdited, outcome_, &QLabel::clear);
    connect(next, &QPushButton::clicked, this, [this] { find(); });
    connect(previous, &QPushButton::clicked, this, [this] { find(QTextDocument::FindBackward); });
    connect(close, &QPushButton::clicked, this, [this] {
        hide();
        view_->setFocus();
    });
    // F3 and Shift+F3 wherever the focus is in the output window.
    auto* find_next = new QShortcut(QKeySequence::FindNext, parent, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find_next, &QShortcut::activated, this, [this] { isVisible() ? static_cast<void>(find()) : open(); });
    auto* find_previous =
        new QShortcut(QKeySequence::FindPrevious, parent, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find_previous, &QShortcut::activated, this,
            [this] { isVisible() ? static_cast<void>(find(QTextDocument::FindBackward)) : open(); });
    hide();
}

void FindBar::open() {
    show();
    field_->setFocus();
    field_->selectAll();
}

bool FindBar::find(QTextDocument::FindFlags direction) {
    const QString text = field_->text();
    if (text.isEmpty()) return false;
    if (!view_->find(text, direction)) {
        // Round from the other end.
        QTextCursor cursor = view_->textCursor();
        cursor.movePosition(direction.testFlag(QTextDocument::FindBackward) ? QTextCursor::End : QTextCursor::Start);
        const QTextCursor kept = view_->textCursor();
        view_->setTextCursor(cursor);
        if (!view_->find(text, direction)) {
            view_->setTextCursor(kept);
            outcome_->setText("Not found");
            return false;
        }
    }
    outcome_->clear();
    return true;
}

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
    find(key->modifiers().testFlag(Qt::ShiftModifier) ? QTextDocument::FindBackward : QTextDocument::FindFlags{});
    return true;
}

void FindBar::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        view_->setFocus();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace workbench::ui
