#pragma once
// Where the workspace puts its child windows: each new one wholly inside, one title bar
// below and right of the previous one; cascaded ones as large as the offsets allow.
// Plain geometry, so that the rules read (and are tested) apart from the widgets.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

namespace workbench::ui {

// A new child's place. Its size leaves room for as many offsets of `step` as a third of
// the workspace's height holds, so that a few children cascade without leaving it; it
// goes one step beyond `previous` (the last opened child's corner), or back to the
// corner when that would cross the workspace's edge. Never larger than the workspace.
QRect new_child_geometry(QSize workspace, int step, std::optional<QPoint> previous);

// The places of `count` cascaded children, the first at the corner and each one `step`
// further, all of one size: the workspace less the offsets, but not below `minimum`
// (itself capped at the workspace). When the offsets do not all fit beside that size,
// they start over at the corner.
std::vector<QRect> cascade_geometries(QSize workspace, int step, int count, QSize minimum);

// `rect` moved, and shrunk where it must be, to lie wholly inside the workspace.
QRect fitted_inside(QRect rect, QSize workspace);

}  // namespace workbench::ui
