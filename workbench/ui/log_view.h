#pragma once
// The text view of an output window: a plain-text edit showing a log that grows at its end
// and loses lines at its top. While the view shows the end it follows the end; scrolled up,
// it keeps the lines the user is reading on view, until scrolled back to the end. A change
// repaints only the lines it touched; the rest of the picture is moved, as a terminal
// scrolls.

#include <QPlainTextEdit>
#include <QTextBlock>

namespace workbench::ui {

class LogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit LogView(QWidget* parent = nullptr);

    // Shows `text` in place of everything.
    void show_whole(const QString& text);
    // Drops `dropped` lines from the top and replaces the last line with `tail` (which may
    // hold further lines).
    void show_changes(int dropped, const QString& tail);
    // Whether the view is at the end, so that what is added comes on view.
    bool follows_the_end() const;
    // Paints at once what the last change left to paint.
    void paint_now();

private:
    // Where the view stood before a change.
    struct ViewPlace {
        bool following = true;
        int top_line = 0;
    };
    ViewPlace current_place() const;
    // After a change: to the end when the view followed it, else the same lines on view.
    void follow_or_stay(ViewPlace place, int dropped);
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
