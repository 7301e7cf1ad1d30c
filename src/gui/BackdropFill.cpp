/*
 * Renders the parent's background under a widget into an off-screen image and, if its pixels all
 * share one opaque colour, makes that colour the widget's own background. The constructor does
 * this once, and an event filter on the widget and its parent repeats it after geometry changes.
 * The widget's auto-fill flag holds the outcome, which filled() reads back.
 */
#include "gui/BackdropFill.h"

#include <QEvent>
#include <QImage>
#include <QPalette>
#include <QRegion>
#include <QWidget>

#include <algorithm>

namespace gui {

BackdropFill::BackdropFill(QWidget* widget) : QObject(widget), _widget(widget) {
    widget->installEventFilter(this);
    if (QWidget* parent = widget->parentWidget()) {
        parent->installEventFilter(this);
    }
    _fill();
}

bool BackdropFill::filled() const { return _widget->autoFillBackground(); }

bool BackdropFill::eventFilter(QObject* watched, QEvent* event) {
    const bool own_geometry =
        watched == _widget && (event->type() == QEvent::Move || event->type() == QEvent::Resize);
    // A mere move of the parent leaves the widget's place inside it, and so the colour beneath,
    // unchanged.
    const bool parent_size = watched != _widget && event->type() == QEvent::Resize;
    if (own_geometry || parent_size) {
        _fill();
    }
    return QObject::eventFilter(watched, event);
}

void BackdropFill::_fill() {
    QWidget* parent = _widget->parentWidget();
    const QRect area = _widget->geometry();
    bool one_colour = parent != nullptr && !area.isEmpty();
    QRgb colour = 0;
    if (one_colour) {
        QImage backdrop(area.size(), QImage::Format_ARGB32_Premultiplied);
        backdrop.fill(Qt::transparent);
        // Without DrawChildren: the parent as it is painted behind its children.
        parent->render(&backdrop, QPoint(), QRegion(area), QWidget::DrawWindowBackground);
        colour = backdrop.pixel(0, 0);
        // Pixels the parent left unpainted still have alpha 0 and fail here. At alpha 255
        // premultiplied and plain colour values are equal, so this one can go into the palette
        // unconverted.
        one_colour = qAlpha(colour) == 255;
        for (int y = 0; one_colour && y < backdrop.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(backdrop.constScanLine(y));
            one_colour = std::all_of(line, line + backdrop.width(),
                                     [colour](QRgb pixel) { return pixel == colour; });
        }
    }
    if (one_colour) {
        QPalette palette = _widget->palette();
        palette.setColor(_widget->backgroundRole(), QColor::fromRgb(colour));
        _widget->setPalette(palette);
    }
    // An opaque fill makes Qt treat the widget as opaque and leave out what lies beneath it.
    _widget->setAutoFillBackground(one_colour);
}

}  // namespace gui
