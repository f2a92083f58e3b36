// The output windows' view paints only what a refresh changed and moves the rest of its
// picture: after every refresh the picture on screen is what a fresh paint of the view
// shows, whatever the log did.

#include "ui_test_support.h"

#include "workbench/core/line_store.h"
#include "workbench/ui/console_window.h"
#include "workbench/ui/log_view.h"

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollBar>
#include <QtTest>

#include <iterator>
#include <memory>
#include <random>
#include <string>

using namespace workbench::ui;

namespace {

// How many pixels of a widget its paint events covered.
class PaintedArea : public QObject {
public:
    explicit PaintedArea(QWidget* widget) { widget->installEventFilter(this); }
    long long pixels = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            for (const QRect& rect : static_cast<QPaintEvent*>(event)->region()) pixels += rect.width() * rect.height();
        }
        return false;
    }
};

// What the window system shows of a widget: the top-level window's stored picture.
QImage on_screen(QWidget* widget) {
    QWidget* top = widget->window();
    const QPoint at = widget->mapTo(top, QPoint(0, 0));
    const QPixmap shown = top->screen()->grabWindow(top->winId(), at.x(), at.y(), widget->width(), widget->height());
    return shown.toImage().convertToFormat(QImage::Format_RGB32);
}

// The widget painted afresh, off screen.
QImage painted_afresh(QWidget* widget) { return widget->grab().toImage().convertToFormat(QImage::Format_RGB32); }

std::string dump_line(int k) { return "Adr=" + std::to_string(1000 + k) + " 00 11 22 33 44 55 66 77  90 00\r\n"; }

}  // namespace

class LogViewTest : public QObject {
    Q_OBJECT

    std::shared_ptr<workbench::LineStore> log_;
    std::unique_ptr<ConsoleWindow> window_;

    QWidget* viewport() const { return window_->view()->viewport(); }

private slots:
    void init() {
        log_ = std::make_shared<workbench::LineStore>();
        window_ = std::make_unique<ConsoleWindow>(log_);
        window_->resize(560, 300);
        window_->show();
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        // The cursor is drawn too: it moves with every print.
        window_->activateWindow();
        window_->view()->setFocus();
        QTRY_VERIFY(window_->view()->hasFocus());
    }

    void cleanup() {
        window_.reset();
        log_.reset();
    }

    void the_picture_is_a_fresh_paint_after_every_refresh() {
        QVERIFY(!on_screen(viewport()).isNull());
        std::mt19937 random(5);
        const std::string pieces[] = {
            "\r\n",   "Adr=0000 ",           "\r", std::string(120, 'w') + "\r\n", "\xC3\xA9 \xFF",
            "x\ny\n", std::string(40, '\n'), ""};
        // Nearly full: the first rounds fill it, the rest scroll it.
        int printed = 0;
        while (printed < 490) log_->line_store_append(nullptr, dump_line(printed++));
        for (int round = 0; round < 120; ++round) {
            // Mostly whole lines, as scripts print them, into a log that fills and scrolls.
            const int prints = static_cast<int>(random() % 4);
            for (int k = 0; k < prints; ++k) log_->line_store_append(nullptr, dump_line(printed++));
            if (round % 3 == 1) log_->line_store_append(nullptr, pieces[random() % std::size(pieces)]);
            if (round % 17 == 9) window_->view()->verticalScrollBar()->setValue(0);  // the user looks back
            if (round % 19 == 5) window_->view()->horizontalScrollBar()->setValue(round % 3 * 30);  // or aside
            if (round % 23 == 11) window_->resize(560, 300 + (round % 2) * 37);
            if (round == 60) window_->view()->insertPlainText("typed by hand");
            window_->refresh();
            const QImage shown = on_screen(viewport());
            QVERIFY2(
                shown == painted_afresh(viewport()),
                qPrintable(QString("round %1, %2 lines").arg(round).arg(window_->view()->document()->blockCount())));
            // And the view holds what the log holds: the right lines were dropped and added.
            QCOMPARE(uitest::raw_text(window_->view()), display_text(log_->joined_text()));
        }
        QCOMPARE(window_->view()->document()->blockCount(), 500);
    }

    // A one-line print into a full log moves the picture up a line and paints the old last
    // line and the new ones, not the whole view.
    void a_line_printed_into_a_full_log_paints_only_the_bottom_lines() {
        for (int k = 0; k < 600; ++k) log_->line_store_append(nullptr, dump_line(k));
        window_->refresh();
        const int line_height = window_->view()->fontMetrics().height();
        PaintedArea painted(viewport());
        log_->line_store_append(nullptr, dump_line(600));
        window_->refresh();
        QVERIFY(painted.pixels > 0);
        QVERIFY2(painted.pixels <= 4LL * line_height * viewport()->width(),
                 qPrintable(QString("%1 pixels, a line is %2 high").arg(painted.pixels).arg(line_height)));
        QCOMPARE(on_screen(viewport()), painted_afresh(viewport()));
    }

    // Scrolled up, the view keeps the lines the user reads on view while prints arrive and
    // lines drop off the top; scrolled back to the end, it follows the end again.
    void the_view_stays_where_the_user_scrolled_it() {
        LogView* view = window_->view();
        QScrollBar* bar = view->verticalScrollBar();
        for (const int filled : {100, 600}) {
            log_->line_store_reset();
            int printed = 0;
            while (printed < filled) log_->line_store_append(nullptr, dump_line(printed++));
            window_->refresh();
            QVERIFY(view->follows_the_end());
            bar->setValue(bar->maximum() / 2);
            const QString reading = view->cursorForPosition(QPoint(1, 1)).block().text();
            for (int k = 0; k < 30; ++k) {
                log_->line_store_append(nullptr, dump_line(printed++));
                window_->refresh();
            }
            QCOMPARE(view->cursorForPosition(QPoint(1, 1)).block().text(), reading);
            QVERIFY(!view->follows_the_end());
            QCOMPARE(on_screen(viewport()), painted_afresh(viewport()));

            bar->setValue(bar->maximum());
            log_->line_store_append(nullptr, dump_line(printed++));
            window_->refresh();
            QVERIFY(view->follows_the_end());
            QVERIFY(view->document()->lastBlock().previous().text().startsWith(
                QString::fromStdString(dump_line(printed - 1)).trimmed()));
        }
        // Lines the user read that drop off the top leave the view at the top.
        bar->setValue(2);
        for (int k = 0; k < 10; ++k) log_->line_store_append(nullptr, dump_line(1000 + k));
        window_->refresh();
        QCOMPARE(bar->value(), 0);
    }
};

QTEST_MAIN(LogViewTest)
#include "ui_log_view_test.moc"
