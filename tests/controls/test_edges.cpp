// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/controls.h"

#include <QApplication>
#include <QStyleFactory>
#include <QtTest>

// The bench's groove is sunken and the experiment page's edge raised: the
// same one-pixel frame with its two colours the other way round.
class EdgesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion"))); }

    void edgeColours_data()
    {
        QTest::addColumn<bool>("sunken");
        QTest::newRow("bevel, sunken") << true;
        QTest::newRow("page, raised") << false;
    }
    void edgeColours()
    {
        QFETCH(bool, sunken);
        QWidget parent;
        parent.resize(200, 100);
        QWidget *edge =
            sunken ? static_cast<QWidget *>(new BevelControl(&parent, 0, 0, 40, 8)) : new PageControl(&parent, true);
        edge->setGeometry(0, 0, 40, 8);
        const QImage image = edge->grab().toImage();
        const QRgb light = edge->palette().color(QPalette::Light).rgb();
        const QRgb dark = edge->palette().color(QPalette::Dark).rgb();
        QVERIFY(light != dark);
        const QRgb topLeft = sunken ? dark : light;
        const QRgb bottomRight = sunken ? light : dark;
        // The middle of each edge, clear of the corners where two edges meet.
        QCOMPARE(image.pixel(20, 0), topLeft);
        QCOMPARE(image.pixel(0, 4), topLeft);
        QCOMPARE(image.pixel(20, 7), bottomRight);
        QCOMPARE(image.pixel(39, 4), bottomRight);
    }

    void pageWithoutEdgeDrawsNothing()
    {
        QWidget parent;
        PageControl page(&parent, false);
        page.setGeometry(0, 0, 40, 8);
        QImage image(40, 8, QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        page.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        QCOMPARE(image.pixelColor(20, 0).alpha(), 0);
        QCOMPARE(image.pixelColor(20, 7).alpha(), 0);
    }
};

QTEST_MAIN(EdgesTest)
#include "test_edges.moc"
