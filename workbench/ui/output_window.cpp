#include "output_window.h"

#include "decode_dialog.h"
#include "find_bar.h"
#include "workbench/core/byte_decoding.h"

#include "workbench/core/display_text.h"
#include "workbench/core/files.h"

#include <QFontDatabase>
#include <QFileDialog>
#include <QFontDialog>
#include <QMenu>
#include <QTextCursor>
#include <QMessageBox>
#include <QShortcut>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

namespace workbench::ui {

namespace {

OutputWindow::FontPicker& picker_slot() {
    static OutputWindow::FontPicker picker;
    return picker;
}

OutputWindow::SavePathPicker& save_picker_slot() {
    static OutputWindow::SavePathPicker picker;
    return picker;
}

std::optional<QString> standard_save_picker(QWidget* owner) {
    const QString path =
        QFileDialog::getSaveFileName(owner, "Save log as", "log.txt", "Text files (*.txt);;All files (*)", nullptr,
                                     QFileDialog::DontUseNativeDialog);
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QFont> standard_picker(const QFont& start, QWidget* owner) {
    bool ok = false;
    const QFont font = QFontDialog::getFont(&ok, start, owner, QString(), QFontDialog::DontUseNativeDialog);
    if (!ok) return std::nullopt;
    return font;
}

// Refreshes are coalesced to at most one per this interval, so a script that prints
// thousands of lines costs the window one update per frame.
constexpr std::chrono::milliseconds kRefreshInterval{16};
// While output streams in, refreshes take at most one part in this of the window
// thread's time: a script printing faster than the view can show scrolls 500 new lines
// into every refresh, whose cost no coalescing lowers, so they come less often instead
// (every 200 ms or so for a full view); a refresh of a few lines still comes every 16 ms.
constexpr int kRefreshTimeShare = 50;
// However slow a refresh, the view never lags the log by more than this.
constexpr std::chrono::milliseconds kLongestRefreshWait{500};

// A selection's text with its line ends, which a selection across lines holds as U+2029.
std::string plain(QString selected) { return selected.replace(QChar::ParagraphSeparator, '\n').toStdString(); }

}  // namespace

OutputWindow::OutputWindow(std::shared_ptr<LineStore> log, QWidget* parent)
    : QWidget(parent), log_(std::move(log)), view_(new LogView(this)), find_bar_(new FindBar(view_, this)) {
    view_->setObjectName("edit1");
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view_->setUndoRedoEnabled(false);
    // Dumps line up in the system's fixed-width font.
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    layout->addWidget(find_bar_);

    auto* find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, find_bar_, &FindBar::open);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, &OutputWindow::show_context_menu);

    refresh_timer_.setSingleShot(true);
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

void OutputWindow::set_save_path_picker(SavePathPicker picker) { save_picker_slot() = std::move(picker); }

void OutputWindow::show_context_menu(const QPoint& at) {
    std::unique_ptr<QMenu> menu(view_->createStandardContextMenu(at));
    menu->addSeparator();
    QAction* find = menu->addAction("Find...", find_bar_, &FindBar::open);
    find->setShortcut(QKeySequence::Find);
    menu->addAction("Save log as...", this, [this] { save_log_as(); });
    // Read-only too: the selected bytes decoded in a dialog of their own.
    const QString selected = view_->textCursor().selectedText();
    QAction* decode = menu->addAction("Decode", this, [this, selected] { decode_selection(selected); });
    decode->setEnabled(!selected_bytes(plain(selected)).empty());
    menu->exec(view_->viewport()->mapToGlobal(at));
}

void OutputWindow::decode_selection(const QString& selected) {
    DecodeDialog dialog(selected_bytes(plain(selected)), this);
    dialog.exec();
}

bool OutputWindow::save_log_as() {
    const SavePathPicker& picker = save_picker_slot();
    const std::optional<QString> path = picker ? picker(this) : standard_save_picker(this);
    if (!path) return false;
    const QByteArray text = view_->toPlainText().toUtf8();
    const platform::Status saved =
        save_file(path->toStdString(), std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    if (!saved) {
        QMessageBox::warning(this, "Save log as", QString::fromStdString(saved.failure().message()));
        return false;
    }
    return true;
}

void OutputWindow::font_command() {
    const FontPicker& picker = picker_slot();
    // The picker starts at the font the view shows, so that OK without a change keeps it.
    const QFont start = view_->font();
    const std::optional<QFont> picked = picker ? picker(start, nullptr) : standard_picker(start, nullptr);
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
    QMetaObject::invokeMethod(
        this, [this] { schedule_refresh(); }, Qt::QueuedConnection);
}

void OutputWindow::schedule_refresh() {
    const auto until_allowed =
        std::chrono::ceil<std::chrono::milliseconds>(next_refresh_allowed_ - std::chrono::steady_clock::now());
    refresh_timer_.start(std::clamp(until_allowed, kRefreshInterval, kLongestRefreshWait));
}

void OutputWindow::refresh() {
    const auto start = std::chrono::steady_clock::now();
    // Cleared before pulling, so an append during the pull arms another refresh.
    refresh_pending_.store(false);
    // A view the user typed into no longer shows what the mark says: replace it whole.
    const ViewMark from = view_->document()->isModified() ? ViewMark{} : shown_;
    const LogChanges changes = log_->changes_since(from);
    if (changes.whole) {
        view_->show_whole(display_lines(changes.lines));
    } else {
        view_->show_changes(changes.dropped, display_lines(changes.lines));
    }
    shown_ = changes.mark;
    view_->document()->setModified(false);
    // Painted now, so that the cost measured below is the whole of it.
    view_->paint_now();
    const auto end = std::chrono::steady_clock::now();
    next_refresh_allowed_ = end + (end - start) * (kRefreshTimeShare - 1);
}

namespace {

void append_without_cr(std::string& shown, std::string_view line) {
    for (const char c : line) {
        if (c != '\r') shown.push_back(c);
    }
}

QString from_display_bytes(const std::string& shown) {
    // Script comments come from UTF-8 files; raw card data in a text-format dump holds any
    // byte, and each one stays visible.
    const std::string decoded = decode_for_display(shown);
    return QString::fromUtf8(decoded.data(), static_cast<qsizetype>(decoded.size()));
}

}  // namespace

QString display_text(std::string_view joined) {
    std::string shown;
    shown.reserve(joined.size());
    append_without_cr(shown, joined);
    return from_display_bytes(shown);
}

QString display_lines(const std::vector<std::string>& lines) {
    std::string shown;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k > 0) shown.push_back('\n');
        append_without_cr(shown, lines[k]);
    }
    return from_display_bytes(shown);
}

}  // namespace workbench::ui
