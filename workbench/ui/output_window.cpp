#include "output_window.h"

#include "workbench/core/display_text.h"

#include <QFontDialog>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <utility>

namespace workbench::ui {

namespace {

OutputWindow::FontPicker& picker_slot() {
    static OutputWindow::FontPicker picker;
    return picker;
}

std::optional<QFont> standard_picker(const QFont& start, QWidget* owner) {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, start, owner, QString(), QFontDialog::DontUseNativeDialog);
    if (!ok) return std::nullopt;
    return font;
}

// Refreshes are coalesced to at most one per this interval, so a script that prints
// thousands of lines costs the window one text replacement per frame.
constexpr int kRefreshIntervalMs = 16;

}  // namespace

OutputWindow::OutputWindow(std::shared_ptr<LineStore> log, QWidget* parent)
    : QWidget(parent), log_(std::move(log)), view_(new QPlainTextEdit(this)) {
    view_->setObjectName("edit1");
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setUndoRedoEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    refresh_timer_.setSingleShot(true);
    refresh_timer_.setInterval(kRefreshIntervalMs);
    connect(&refresh_timer_, &QTimer::timeout, this, &OutputWindow::refresh);
}

OutputWindow::~OutputWindow() = default;

void OutputWindow::handle_command(int id) {
    if (id == 5) font_command();
}

QFont& OutputWindow::shared_font() {
    static QFont font;
    return font;
}

void OutputWindow::set_font_picker(FontPicker picker) { picker_slot() = std::move(picker); }

void OutputWindow::font_command() {
    const FontPicker& picker = picker_slot();
    const std::optional<QFont> picked = picker ? picker(shared_font(), nullptr) : standard_picker(shared_font(), nullptr);
    if (picked) {
        shared_font() = *picked;
        font_chosen_ = true;
    } else if (!font_chosen_) {
        return;
    }
    view_->setFont(shared_font());
}

void OutputWindow::text_changed() {
    if (refresh_pending_.exchange(true)) return;
    // The functor is dropped if this window is gone before the queued call runs.
    QMetaObject::invokeMethod(this, [this] { refresh_timer_.start(); }, Qt::QueuedConnection);
}

void OutputWindow::refresh() {
    // Cleared before pulling, so an append during the pull arms another refresh.
    refresh_pending_.store(false);
    view_->setPlainText(display_text(log_->joined_text()));
    view_->moveCursor(QTextCursor::End);
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
}

QString display_text(std::string_view joined) {
    std::string shown;
    shown.reserve(joined.size());
    for (const char c : joined) {
        if (c != '\r') shown.push_back(c);
    }
    // Script comments come from UTF-8 files; raw card data in a text-format dump holds any
    // byte, and each one stays visible.
    const std::string decoded = decode_for_display(shown);
    return QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
}

}  // namespace workbench::ui
