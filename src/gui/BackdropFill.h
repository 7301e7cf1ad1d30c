#pragma once

#include <QObject>

class QWidget;

namespace gui {

// Makes a widget that draws on a transparent background (a label) opaque, filled with the
// one colour that its parent paints beneath it, so that a change of the widget repaints the
// widget alone instead of the parent and the window behind it as well. The colour is read
// from the parent as painted (the window background, then the parent itself, without its
// children), not taken from the palette: a style such as Fusion tints a group box's inside.
// Where the parent paints more than one colour under the widget (the edge of a frame, a
// gradient) or a translucent one, the widget stays transparent, since a fill would show.
//
// The colour is read again whenever the widget moves or is resized and whenever the parent
// is resized; a later change of style or palette is not followed. It assumes that the
// parent's ancestors paint only the palette's Window brush under the parent, as plain
// containers do. Lives as a child of the widget; deleting it leaves the last fill in place.
class BackdropFill : public QObject {
    Q_OBJECT
public:
    explicit BackdropFill(QWidget* widget);

    // Whether the widget is now filled, and so opaque.
    bool filled() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _fill();

    QWidget* _widget;
};

}  // namespace gui
