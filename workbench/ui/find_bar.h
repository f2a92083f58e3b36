#pragma once
// The output window's find bar, under its view: Ctrl+F opens it, Enter or F3 finds the next
// match and Shift+Enter or Shift+F3 the previous one (both wrap round), Escape closes it. It
// only reads the view: a match is selected and brought on view, which leaves the view
// scrolled up until the user scrolls back to the end.

#include <QTextDocument>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace workbench::ui {

class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(QPlainTextEdit* view, QWidget* parent = nullptr);

    // Shows the bar with the text to find selected.
    void open();
    // Finds the bar's text after (or before) the view's cursor, from the other end when
    // there is no match that way. False, with "Not found" shown, when there is none at all.
    bool find(QTextDocument::FindFlags direction = {});
    QLineEdit* field() const { return field_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPlainTextEdit* view_;
    QLineEdit* field_;
    QLabel* outcome_;
};

}  // namespace workbench::ui
