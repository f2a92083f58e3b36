#pragma once
// The frame's workspace of child windows, with the logo painted stretched over all of it.

#include <QImage>
#include <QMdiArea>
#include <QSize>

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage logo_;
};

// The frame's outer size for a logo: the logo plus the frame's decorations (borders,
// caption and menu), each side replaced by the screen's when it is as large or larger.
QSize frame_size_for_logo(QSize logo, QSize decorations, QSize screen);

}  // namespace workbench::ui
