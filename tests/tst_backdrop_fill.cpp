// gui::BackdropFill: a label becomes opaque in exactly the colour its container paints beneath it,
// so that the window looks the same as with a transparent label, and stays transparent where
// the container paints more than one colour under it, also after the label or the container
// changes geometry.
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QStyleFactory>
#include <QTest>

#include <memory>

#include "gui/BackdropFill.h"

namespace {

// A window with a container at (10, 10), 300 x 200, and a label with a number in it.
struct Scene {
    explicit Scene(bool group_box, const QRect& label_area) {
        if (group_box) {
            container = new QGroupBox(QStringLiteral("Test Data"), &window);
        } else {
            container = new QWidget(&window);
        }
        container->setGeometry(10, 10, 300, 200);
        label = new QLabel(QStringLiteral("-1234.567891"), container);
        label->setGeometry(label_area);
        window.resize(320, 220);
    }

    // The window as it looks with the label transparent, as every label is by default.
    QImage transparent_look() {
        const bool filled = label->autoFillBackground();
        label->setAutoFillBackground(false);
        QImage look = window.grab().toImage();
        label->setAutoFillBackground(filled);
        return look;
    }

    QWidget window;
    QWidget* container = nullptr;
    QLabel* label = nullptr;
};

}  // namespace

class TestBackdropFill : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        // The style whose group box tints its inside: the case a palette colour gets wrong.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    }

    void fills_where_one_colour_data() {
        QTest::addColumn<bool>("group_box");
        QTest::addColumn<QRect>("label_area");
        QTest::addColumn<bool>("filled");
        QTest::newRow("inside a group box") << true << QRect(20, 60, 110, 20) << true;
        QTest::newRow("across a group box's left edge") << true << QRect(0, 60, 110, 20) << false;
        QTest::newRow("across a group box's bottom edge")
            << true << QRect(20, 190, 110, 20) << false;
        QTest::newRow("over a group box's title") << true << QRect(0, 0, 110, 20) << false;
        QTest::newRow("on a plain container") << false << QRect(0, 0, 110, 20) << true;
    }

    void fills_where_one_colour() {
        QFETCH(bool, group_box);
        QFETCH(QRect, label_area);
        QFETCH(bool, filled);
        Scene scene(group_box, label_area);
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));

        const auto* fill = new gui::BackdropFill(scene.label);

        QCOMPARE(fill->filled(), filled);
        QCOMPARE(scene.label->autoFillBackground(), filled);
        QCOMPARE(scene.window.grab().toImage(), scene.transparent_look());
    }

    void follows_geometry_data() {
        QTest::addColumn<QRect>("label_before");
        QTest::addColumn<QRect>("label_after");
        QTest::addColumn<QSize>("box_after");
        QTest::addColumn<bool>("filled");
        const QSize box(300, 200);
        QTest::newRow("label moved inside")
            << QRect(0, 60, 110, 20) << QRect(20, 60, 110, 20) << box << true;
        QTest::newRow("label moved onto the edge")
            << QRect(20, 60, 110, 20) << QRect(0, 60, 110, 20) << box << false;
        QTest::newRow("label grown over the edge")
            << QRect(20, 60, 110, 20) << QRect(20, 60, 290, 20) << box << false;
        QTest::newRow("group box shrunk to under the label")
            << QRect(20, 60, 110, 20) << QRect(20, 60, 110, 20) << QSize(300, 75) << false;
        QTest::newRow("group box narrowed, the label still inside")
            << QRect(20, 60, 110, 20) << QRect(20, 60, 110, 20) << QSize(140, 200) << true;
    }

    void follows_geometry() {
        QFETCH(QRect, label_before);
        QFETCH(QRect, label_after);
        QFETCH(QSize, box_after);
        QFETCH(bool, filled);
        Scene scene(true, label_before);
        scene.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&scene.window));
        const auto* fill = new gui::BackdropFill(scene.label);

        scene.label->setGeometry(label_after);
        scene.container->resize(box_after);

        QCOMPARE(fill->filled(), filled);
        QCOMPARE(scene.window.grab().toImage(), scene.transparent_look());
    }
};

QTEST_MAIN(TestBackdropFill)
#include "tst_backdrop_fill.moc"
