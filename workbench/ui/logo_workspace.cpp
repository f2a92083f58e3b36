#include "logo_workspace.h"

#include "child_placement.h"

#include <QMdiSubWindow>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>
#include <optional>
#include <vector>
#include <utility>

namespace workbench::ui {

LogoWorkspace::LogoWorkspace(QWidget* parent) : QMdiArea(parent) { setObjectName("MDICLIENT"); }

void LogoWorkspace::set_logo(QImage logo) {
    logo_ = std::move(logo);
    viewport()->update();
}

void LogoWorkspace::paintEvent(QPaintEvent* event) {
    if (logo_.isNull()) {
        QMdiArea::paintEvent(event);
        return;
    }
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(viewport()->rect(), logo_);
}

void LogoWorkspace::resizeEvent(QResizeEvent* event) {
    QMdiArea::resizeEvent(event);
    keep_children_inside();
}

void LogoWorkspace::arrange_icons() {
    int x = 0;
    int bottom = viewport()->height();
    int row_height = 0;
    for (QMdiSubWindow* child : subWindowList(QMdiArea::CreationOrder)) {
        if (!child->isMinimized()) continue;
        const QSize size = child->size();
        if (x > 0 && x + size.width() > viewport()->width()) {
            x = 0;
            bottom -= row_height;
            row_height = 0;
        }
        child->move(x, bottom - size.height());
        x += size.width();
        row_height = std::max(row_height, size.height());
    }
}

int LogoWorkspace::cascade_step() const {
    return style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this) +
           style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
}

void LogoWorkspace::place_new_child(QMdiSubWindow* child) {
    std::optional<QPoint> previous;
    for (const QMdiSubWindow* other : subWindowList(QMdiArea::CreationOrder)) {
        if (other != child && !other->isMinimized() && !other->isMaximized()) previous = other->pos();
    }
    child->setGeometry(new_child_geometry(viewport()->size(), cascade_step(), previous));
}

void LogoWorkspace::cascade_children() {
    std::vector<QMdiSubWindow*> children;
    QSize minimum;
    for (QMdiSubWindow* child : subWindowList(QMdiArea::StackingOrder)) {
        if (child->isMinimized() || !child->isVisible()) continue;
        if (child->isMaximized()) child->showNormal();
        children.push_back(child);
        minimum = minimum.expandedTo(child->minimumSizeHint());
    }
    const std::vector<QRect> places =
        cascade_geometries(viewport()->size(), cascade_step(), static_cast<int>(children.size()), minimum);
    for (std::size_t k = 0; k < children.size(); ++k) {
        children[k]->setGeometry(places[k]);
        children[k]->raise();
    }
}

void LogoWorkspace::keep_children_inside() {
    for (QMdiSubWindow* child : subWindowList()) {
        if (child->isMinimized() || child->isMaximized()) continue;
        child->setGeometry(fitted_inside(child->geometry(), viewport()->size()));
    }
}

QSize frame_size_for_logo(QSize logo, QSize decorations, QSize screen) {
    int width = logo.width() + decorations.width();
    int height = logo.height() + decorations.height();
    if (width >= screen.width()) width = screen.width();
    if (height >= screen.height()) height = screen.height();
    return {width, height};
}

}  // namespace workbench::ui
