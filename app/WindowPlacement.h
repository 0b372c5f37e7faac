// Keeps a window with a stored place on the screen: where that place would put part of the
// window outside the screen's available area (a small or scaled screen, a monitor that is
// gone), the window is moved onto it; its size stays.
#pragma once

#include <QPoint>
#include <QRect>
#include <QWidget>

// The top-left corner for a window frame so that it lies inside `available`: moved left and
// up by what sticks out, then right and down to the area's edge, so a frame larger than the
// area keeps its top-left corner (and title bar) on the screen. Unchanged when it fits.
QPoint FitOnScreen(const QRect& frame, const QRect& available);

// The available area of the screen that shows most of the frame; the primary screen's when
// none shows any of it.
QRect AvailableAreaFor(const QRect& frame);

// Moves a shown top-level window onto its screen where needed.
void KeepOnScreen(QWidget* window);
