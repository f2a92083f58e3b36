#pragma once
// The text view of an output window: a plain-text edit showing a log that grows at its end
// and loses lines at its top, always scrolled to its end. A change repaints only the lines
// it touched; the rest of the picture is moved, as a terminal scrolls.

#include <QPlainTextEdit>
#include <QTextBlock>

namespace workbench::ui {

class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // Shows `text` in place of everything, scrolled to its end.
    void show_whole(const QString& text);
    // Drops `dropped` lines from the top, replaces the last line with `tail` (which may hold
    // further lines) and scrolls to the end.
    void show_changes(int dropped, const QString& tail);
    // Paints at once what the last change left to paint.
    void paint_now();

private:
    bool picture_can_move() const;
    // Returns the first line the edit changed.
    QTextBlock edit(int dropped, const QString& tail);
    void edit_painting_all(int dropped, const QString& tail);
    // False, having changed nothing, when the picture cannot be moved by whole pixels.
    bool edit_moving_the_picture(int dropped, const QString& tail);
    QRect area_holding_text() const;
    qreal height_of_lines(QTextBlock first, int count) const;
    void scroll_to_end();
    static void keep_layouts_from(QTextBlock block);

    // The part of the viewport the last change left to paint.
    QRect to_paint_;
};

}  // namespace workbench::ui
