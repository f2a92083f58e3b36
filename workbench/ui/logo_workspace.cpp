#include "logo_workspace.h"

#include <QMdiSubWindow>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace workbench::ui {

LogoWorkspace::LogoWorkspace(QWidget* parent) : QMdiArea(parent) {
    setObjectName("MDICLIENT");
}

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

QSize frame_size_for_logo(QSize logo, QSize decorations, QSize screen) {
    int width = logo.width() + decorations.width();
    int height = logo.height() + decorations.height();
    if (width >= screen.width()) width = screen.width();
    if (height >= screen.height()) height = screen.height();
    return {width, height};
}

}  // namespace workbench::ui
