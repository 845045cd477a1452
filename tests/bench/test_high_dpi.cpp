// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"

#include <QScreen>
#include <QtTest>

namespace {
// True when the 2x2 device-pixel blocks of a region are not all uniform, as
// they would be if a 1x picture had merely been scaled up.
bool hasDetailFinerThanOnePixel(const QImage &image, const QRect &deviceRect)
{
    int mixed = 0;
    for (int y = deviceRect.top(); y + 1 <= deviceRect.bottom(); y += 2)
        for (int x = deviceRect.left(); x + 1 <= deviceRect.right(); x += 2) {
            const QRgb a = image.pixel(x, y);
            if (image.pixel(x + 1, y) != a || image.pixel(x, y + 1) != a || image.pixel(x + 1, y + 1) != a)
                ++mixed;
        }
    return mixed > 20;
}
} // namespace

class HighDpiTest : public LabWindowTest {
    Q_OBJECT
public:
    HighDpiTest() : LabWindowTest(Start::OnExperimentPage) {}

private slots:
    void initTestCase()
    {
        useFixedStyle();
        if (QGuiApplication::primaryScreen()->devicePixelRatio() != 2.0)
            QSKIP("skipped, because Qt's scale factor 2 on the offscreen screen was not applied");
    }

    void artworkIsRenderedAtDoubleResolution()
    {
        QCOMPARE(window->devicePixelRatioF(), 2.0);

        for (const char *name : {"Img_gen", "Img_din", "Img_trub", "Img_por", "Img_polz", "Image3", "Img_linej"}) {
            const PictureControl *picture = control<PictureControl>(window, name);
            QCOMPARE(picture->picture().devicePixelRatio(), 2.0);
            QCOMPARE(picture->picture().size(), picture->size() * 2);
        }

        // The two screens are painted at device resolution too.
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        control<QPushButton>(window, "Button10")->click();
        for (const char *name : {"Img_graf", "Img_ur"}) {
            const PictureControl *screen = control<PictureControl>(window, name);
            QVERIFY(screen->hasPicture());
            QCOMPARE(screen->picture().devicePixelRatio(), 2.0);
            QCOMPARE(screen->picture().size(), screen->size() * 2);
        }

        const QImage shot = grabImage(window);
        saveArtefact(shot, "bench-dpr2.png");
        QCOMPARE(shot.size(), QSize(992 * 2, 669 * 2));
        // The ruler's ticks stay one logical pixel wide: two device pixels, not a blur.
        const int tickX = (8 + 260) * 2;
        const int tickY = (8 + 374 + 2) * 2;
        QVERIFY(qGray(shot.pixel(tickX, tickY)) < 60);
        QVERIFY(qGray(shot.pixel(tickX + 1, tickY)) < 60);
        QVERIFY(qGray(shot.pixel(tickX + 2, tickY)) > 150);
        // The knob, the loudspeaker and the generator's lettering carry detail at device resolution.
        QVERIFY(hasDetailFinerThanOnePixel(shot, QRect((8 + 250) * 2, (8 + 420) * 2, 32, 32)));
        QVERIFY(hasDetailFinerThanOnePixel(shot, QRect((8 + 16) * 2, (8 + 304) * 2, 300, 300)));
        QVERIFY(hasDetailFinerThanOnePixel(shot, QRect((8 + 60) * 2, (8 + 10) * 2, 360, 30)));
    }
};

QTEST_MAIN(HighDpiTest)
#include "test_high_dpi.moc"
