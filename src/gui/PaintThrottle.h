#pragma once

#include <QObject>
#include <QTimer>

class QWidget;

namespace gui {

// Holds a window's repaints to at most one per display frame. The value labels change up to
// a thousand times a second, and without this every change paints and flushes the window;
// no eye tells a 60 Hz repaint from a 1000 Hz one.
class PaintThrottle : public QObject {
    Q_OBJECT
public:
    static constexpr int frame_interval_ms = 16;

    explicit PaintThrottle(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _paint_now();

    QWidget* _window;
    QTimer _next_frame;
    bool _painting = false;
};

}  // namespace gui
