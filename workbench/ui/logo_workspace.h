#pragma once
// The frame's workspace of child windows, with the logo painted stretched over all of it.

#include <QImage>
#include <QMdiArea>
#include <QSize>

class QMdiSubWindow;

namespace workbench::ui {

class LogoWorkspace : public QMdiArea {
    Q_OBJECT
public:
    explicit LogoWorkspace(QWidget* parent = nullptr);

    // A null image shows the plain workspace colour.
    void set_logo(QImage logo);
    const QImage& logo() const { return logo_; }

    // Lines up the minimised child windows along the bottom edge of the workspace.
    void arrange_icons();

    // Gives a child that is about to be shown its place: wholly inside the workspace, one
    // title bar further than the last child opened (new_child_geometry).
    void place_new_child(QMdiSubWindow* child);
    // Cascades the child windows that are not minimised, the active one on top, each as
    // large as the workspace allows with the offsets; a maximised one is restored first.
    void cascade_children();
    // Moves, or shrinks where it must, every child in its normal state back inside.
    void keep_children_inside();
    // The offset between cascaded children: a child's title bar and frame.
    int cascade_step() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    // A workspace that shrinks brings its children back inside.
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage logo_;
};

// The frame's outer size for a logo: the logo plus the frame's decorations (borders,
// caption and menu), each side replaced by the screen's when it is as large or larger.
QSize frame_size_for_logo(QSize logo, QSize decorations, QSize screen);

}  // namespace workbench::ui
