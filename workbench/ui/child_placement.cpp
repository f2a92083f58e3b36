#include "child_placement.h"

#include <algorithm>

namespace workbench::ui {
namespace {

// A new child leaves room for as many offsets as one part in this of the workspace's
// height holds.
constexpr int kStaggerShare = 3;

bool fits(QRect rect, QSize workspace) {
    return rect.left() >= 0 && rect.top() >= 0 && rect.right() < workspace.width() &&
           rect.bottom() < workspace.height();
}

// How many steps from the corner a child of `size` can take and stay inside.
int room_for_steps(QSize workspace, QSize size, int step) {
    const int spare = std::min(workspace.width() - size.width(), workspace.height() - size.height());
    return std::max(0, spare) / step;
}

}  // namespace

QRect new_child_geometry(QSize workspace, int step, std::optional<QPoint> previous) {
    step = std::max(1, step);
    const int staggers = workspace.height() / (kStaggerShare * step);
    const QSize size(std::max(1, workspace.width() - staggers * step),
                     std::max(1, workspace.height() - staggers * step));
    QRect place(QPoint(0, 0), size.boundedTo(workspace));
    if (previous) {
        const QRect next = place.translated(*previous + QPoint(step, step));
        if (fits(next, workspace)) place = next;
    }
    return place;
}

std::vector<QRect> cascade_geometries(QSize workspace, int step, int count, QSize minimum) {
    step = std::max(1, step);
    const int offsets = std::max(0, count - 1) * step;
    const QSize size = QSize(workspace.width() - offsets, workspace.height() - offsets)
                           .expandedTo(minimum.boundedTo(workspace))
                           .expandedTo(QSize(1, 1));
    const int steps = room_for_steps(workspace, size, step) + 1;
    std::vector<QRect> places;
    for (int k = 0; k < count; ++k) {
        const int offset = (k % steps) * step;
        places.emplace_back(QPoint(offset, offset), size);
    }
    return places;
}

QRect fitted_inside(QRect rect, QSize workspace) {
    rect.setSize(rect.size().boundedTo(workspace));
    rect.moveLeft(std::clamp(rect.left(), 0, std::max(0, workspace.width() - rect.width())));
    rect.moveTop(std::clamp(rect.top(), 0, std::max(0, workspace.height() - rect.height())));
    return rect;
}

}  // namespace workbench::ui
