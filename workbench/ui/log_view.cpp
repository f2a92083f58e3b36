#include "log_view.h"

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace workbench::ui {

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent) {}

void LogView::show_whole(const QString& text) {
    const ViewPlace place = current_place();
    // Replaced through a cursor rather than setPlainText, which also puts the view back at
    // the top: moving it to the end from there lays out every line in between.
    QTextCursor cursor(document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    keep_layouts_from(document()->firstBlock());
    follow_or_stay(place, 0);
    to_paint_ = viewport()->rect();
}

void LogView::show_changes(int dropped, const QString& tail) {
    if (!picture_can_move() || !edit_moving_the_picture(dropped, tail)) edit_painting_all(dropped, tail);
}

void LogView::edit_painting_all(int dropped, const QString& tail) {
    const ViewPlace place = current_place();
    edit(dropped, tail);
    follow_or_stay(place, dropped);
    to_paint_ = viewport()->rect();
}

bool LogView::follows_the_end() const {
    const QScrollBar* bar = verticalScrollBar();
    return bar->value() == bar->maximum();
}

LogView::ViewPlace LogView::current_place() const { return {follows_the_end(), verticalScrollBar()->value()}; }

void LogView::follow_or_stay(ViewPlace place, int dropped) {
    if (place.following) {
        scroll_to_end();
        return;
    }
    // The bar counts lines from the top: the lines on view moved up by the dropped ones.
    verticalScrollBar()->setValue(std::max(0, place.top_line - dropped));
}

void LogView::paint_now() {
    // Painting any part paints all that is waiting; the whole view would be painted again.
    viewport()->repaint(to_paint_);
    to_paint_ = QRect();
}

bool LogView::picture_can_move() const {
    // The picture on view is moved only when it is the end of the log, which a view that
    // follows the end shows; a view the user scrolled elsewhere, or a hidden one, is painted
    // afresh.
    return isVisible() && viewport()->updatesEnabled() && follows_the_end();
}

QTextBlock LogView::edit(int dropped, const QString& tail) {
    // Two edits, not one edit block: the view lays out again every line between the first
    // and the last place an edit touched, and one block spanning top and end is all 500.
    if (dropped > 0) {
        // The lines are selected by position inside an edit block of their own: a cursor that
        // moves, or that is placed outside an edit block, lays out the line it stands on, and
        // the top line the last removal left without a layout is nowhere near the view.
        // As a cursor moved down `dropped` lines would, it stops at the last line.
        const QTextBlock new_top =
            dropped < document()->blockCount() ? document()->findBlockByNumber(dropped) : document()->lastBlock();
        QTextCursor top(document());
        top.beginEditBlock();
        top.setPosition(new_top.position(), QTextCursor::KeepAnchor);
        top.removeSelectedText();
        top.endEditBlock();
    }
    // The last line was the store's open line, which may have grown since. A cursor made at
    // it, not moved there: a move starts from the cursor's line, laying it out.
    QTextCursor end(document()->lastBlock());
    const int first_changed = end.position();
    end.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    end.insertText(tail);
    const QTextBlock changed = document()->findBlock(first_changed);
    keep_layouts_from(changed);
    return changed;
}

bool LogView::edit_moving_the_picture(int dropped, const QString& tail) {
    // The view keeps its top line by number, so dropping lines from the document's top
    // moves the lines on view up by the height of as many lines from the view's top.
    const qreal moved_up = height_of_lines(firstVisibleBlock(), dropped);
    // The picture moves only by whole pixels.
    if (moved_up < 0 || moved_up != std::floor(moved_up)) return false;
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    const QRect text_area = area_holding_text();
    QTextBlock first_changed;
    {
        // On a change in the number of lines (a line dropped, or an empty line added) the
        // layout asks for the whole view to be painted again. What changed is known here:
        // its requests are held back, and the picture is moved and patched instead.
        const QSignalBlocker held_back(layout);
        first_changed = edit(dropped, tail);
    }
    viewport()->scroll(0, -static_cast<int>(moved_up), text_area);
    // The one held-back request that is still wanted: the scroll bars follow the new size.
    emit layout->documentSizeChanged(layout->documentSize());
    scroll_to_end();
    // The old last line and every line after it are new on view.
    const qreal top = blockBoundingGeometry(first_changed).translated(contentOffset()).top();
    // The strips the moves uncovered lie below it.
    to_paint_ = viewport()->rect();
    to_paint_.setTop(std::max(0, static_cast<int>(std::floor(top))));
    viewport()->update(to_paint_);
    return true;
}

QRect LogView::area_holding_text() const {
    // Right of the longest line the view holds only its background, which need not move.
    // The font's widest glyph covers a last glyph drawn past its advance, and the cursor.
    const qreal right = document()->documentLayout()->documentSize().width() - horizontalScrollBar()->value() +
                        fontMetrics().maxWidth() + cursorWidth();
    QRect area = viewport()->rect();
    area.setWidth(std::clamp(static_cast<int>(std::ceil(right)), 0, area.width()));
    return area;
}

qreal LogView::height_of_lines(QTextBlock first, int count) const {
    // The last line is taller by the document's margin; it is never among those moved.
    qreal height = 0;
    for (int k = 0; k < count; ++k, first = first.next()) {
        if (!first.isValid() || !first.next().isValid()) return -1;
        height += document()->documentLayout()->blockBoundingRect(first).height();
    }
    return height;
}

void LogView::scroll_to_end() {
    // An edit at the end has usually carried the cursor along already.
    const QTextCursor cursor = textCursor();
    if (!cursor.atEnd() || cursor.hasSelection()) moveCursor(QTextCursor::End);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::keep_layouts_from(QTextBlock block) {
    // A line's layout normally throws its shaped glyphs away once laid out, so every repaint
    // shapes each visible line again, which is most of what painting a full view costs.
    // The log's lines change only by being added or dropped: each keeps its glyphs.
    for (; block.isValid(); block = block.next()) block.layout()->setCacheEnabled(true);
}

}  // namespace workbench::ui
