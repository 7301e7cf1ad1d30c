#include "gui/PaintThrottle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace gui {

PaintThrottle::PaintThrottle(QWidget* window) : QObject(window), _window(window) {
    _next_frame.setSingleShot(true);
    _next_frame.setInterval(frame_interval_ms);
    connect(&_next_frame, &QTimer::timeout, this, &PaintThrottle::_paint_now);
    window->installEventFilter(this);
}

bool PaintThrottle::eventFilter(QObject* watched, QEvent* event) {
    // Qt asks for a repaint of the whole window with one UpdateRequest, however many of its
    // widgets changed. Holding it back until the next frame paints all of them at once; Qt
    // asks no more while one is pending.
    if (watched == _window && event->type() == QEvent::UpdateRequest && !_painting) {
        if (!_next_frame.isActive()) {
            _next_frame.start();
        }
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void PaintThrottle::_paint_now() {
    _painting = true;
    QEvent update(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(_window, &update);
    _painting = false;
}

}  // namespace gui
