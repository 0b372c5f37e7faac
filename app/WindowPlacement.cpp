/*
 * Finds the screen a window's frame overlaps most, works out the shift that fits the frame there,
 * and moves the window by it.
 */
#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <algorithm>

QPoint FitOnScreen(const QRect& frame, const QRect& available) {
  QPoint p = frame.topLeft();
  if (available.isEmpty()) return p;
  // QRect's right() is the last column inside, so a frame spanning 1800 to 2199 in an area ending
  // at 1919 moves left by 280, to 1520.
  p.rx() -= std::max(0, frame.right() - available.right());
  p.ry() -= std::max(0, frame.bottom() - available.bottom());
  p.rx() = std::max(p.x(), available.left());
  p.ry() = std::max(p.y(), available.top());
  return p;
}

QRect AvailableAreaFor(const QRect& frame) {
  const QScreen* best = nullptr;
  long long bestArea = 0;
  for (const QScreen* s : QGuiApplication::screens()) {
    const QRect common = s->geometry().intersected(frame);
    const long long area = common.isEmpty() ? 0 : static_cast<long long>(common.width()) * common.height();
    // Strictly greater, so a screen without overlap is not picked and the first of equals stays.
    if (area > bestArea) {
      best = s;
      bestArea = area;
    }
  }
  if (!best) best = QGuiApplication::primaryScreen();
  // With no screen, the empty rectangle makes FitOnScreen keep the position.
  return best ? best->availableGeometry() : QRect();
}

void KeepOnScreen(QWidget* window) {
  const QRect frame = window->frameGeometry();
  const QPoint fitted = FitOnScreen(frame, AvailableAreaFor(frame));
  if (fitted != frame.topLeft()) window->move(window->pos() + (fitted - frame.topLeft()));
}
