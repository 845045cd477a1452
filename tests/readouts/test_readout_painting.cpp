// SPDX-License-Identifier: GPL-3.0-or-later
#include "readouts/readout_painting.h"

#include <QtTest>
#include <cmath>
#include <tuple>
#include <deque>

namespace {
const QColor kLime(0, 255, 0);

QImage waveform(int frequency)
{
    QImage image(kWaveformWidth, kWaveformHeight, QImage::Format_RGB32);
    image.fill(Qt::white);
    paintWaveform(image, frequency);
    return image;
}

std::int32_t alwaysZero(std::int32_t)
{
    return 0;
}

bool rowHasBar(const QImage &meter, int y)
{
    for (int x : {30, 45, 60, 75})
        if (meter.pixelColor(x, y) == kScreenBackground)
            return false;
    return true;
}
} // namespace

class ScreenPaintingTest : public QObject {
    Q_OBJECT

private slots:
    void traceStartsAtCentreAndFirstPoint_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("firstRow");
        QTest::newRow("400 Hz") << 400 << 57;
        QTest::newRow("1400 Hz") << 1400 << 64;
    }
    void traceStartsAtCentreAndFirstPoint()
    {
        QFETCH(int, frequency);
        QFETCH(int, firstRow);
        const QImage image = waveform(frequency);
        QCOMPARE(image.pixelColor(0, 55), kLime);
        QCOMPARE(image.pixelColor(1, firstRow), kLime);
        // Nothing is left of the white the bitmap was made with.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QVERIFY(image.pixelColor(x, y) == kScreenBackground || image.pixelColor(x, y) == kLime);
    }

    void tracePeaksAndSpan()
    {
        const QImage image = waveform(400);
        int top = image.height(), bottom = -1, right = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == kLime) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    right = std::max(right, x);
                }
        // 25 pixels each way from row 55, give or take the 2-pixel pen.
        QVERIFY2(top >= 29 && top <= 31, qPrintable(QString::number(top)));
        QVERIFY2(bottom >= 79 && bottom <= 81, qPrintable(QString::number(bottom)));
        QVERIFY2(right >= 160 && right <= 161, qPrintable(QString::number(right)));
    }

    void traceIsTheSameOnEveryRedraw()
    {
        QImage image(kWaveformWidth, kWaveformHeight, QImage::Format_RGB32);
        image.fill(Qt::white);
        paintWaveform(image, 1000);
        const QImage first = image.copy();
        paintWaveform(image, 1400);
        paintWaveform(image, 1000);
        QCOMPARE(image, first);
        QVERIFY(waveform(1000) != waveform(1050));
    }

    void barCount_data()
    {
        QTest::addColumn<bool>("on");
        QTest::addColumn<int>("amplitude");
        QTest::addColumn<int>("bars");
        QTest::newRow("800") << true << 800 << 1;
        QTest::newRow("1200 rounds half to even") << true << 1200 << 2;
        QTest::newRow("2000 rounds half to even") << true << 2000 << 2;
        QTest::newRow("2800 rounds half to even") << true << 2800 << 4;
        QTest::newRow("8800 at a maximum") << true << 8800 << 11;
        QTest::newRow("16100 highest") << true << 16100 << 20;
        QTest::newRow("generator off") << false << 16100 << 0;
    }
    void barCount()
    {
        QFETCH(bool, on);
        QFETCH(int, amplitude);
        QFETCH(int, bars);
        const QImage meter = composeLevelMeter(on, amplitude, alwaysZero);
        QCOMPARE(meter.size(), QSize(kMeterWidth, kMeterHeight));
        int found = 0;
        for (int i = 0; i < 25; ++i) {
            const int y = 92 - 4 * i;
            if (y >= 0 && rowHasBar(meter, y)) {
                QCOMPARE(found, i); // bars stack from row 92 up, without gaps
                ++found;
            }
        }
        QCOMPARE(found, bars);
        // Segments only in x 25..80 (plus the pen's half width); gaps between them stay dark.
        for (int x : {20, 38, 52, 67, 85})
            QCOMPARE(meter.pixelColor(x, 92), kScreenBackground);
    }

    void barColoursDriftByTheRandomDraws()
    {
        std::deque<std::int32_t> draws{3, 5, 7, 9, 9, 9};
        QList<std::int32_t> limits;
        const QImage meter = composeLevelMeter(true, 2400, [&](std::int32_t n) {
            limits << n;
            const std::int32_t value = draws.empty() ? 0 : draws.front();
            if (!draws.empty())
                draws.pop_front();
            return value;
        });
        QCOMPARE(meter.pixelColor(30, 92), QColor(255, 220, 120));
        QCOMPARE(meter.pixelColor(30, 88), QColor(252, 215, 127));
        QCOMPARE(meter.pixelColor(30, 84), QColor(243, 206, 136));
        QCOMPARE(limits, QList<std::int32_t>(9, 10)); // three draws of 0..9 per bar
    }

    void blueWrapsModulo256()
    {
        const QImage meter = composeLevelMeter(true, 16100, [](std::int32_t) { return 9; });
        // Bar 16 has b = 120 + 9 * 16 = 264, shown as 8; r = 255 - 144, g = 220 - 144.
        QCOMPARE(meter.pixelColor(30, 92 - 4 * 16), QColor(111, 76, 8));
    }

    // At device pixel ratio 2 the meter's bars, being horizontal, come out
    // as exact 2 x 2 blocks of what ratio 1 shows.
    void meterKeepsItsGeometryAtDoubleResolution_data()
    {
        QTest::addColumn<int>("amplitude");
        QTest::newRow("one bar") << 800;
        QTest::newRow("twenty bars") << 16100;
    }
    void meterKeepsItsGeometryAtDoubleResolution()
    {
        QFETCH(int, amplitude);
        const QImage single = composeLevelMeter(true, amplitude, alwaysZero);
        const QImage twice = composeLevelMeter(true, amplitude, alwaysZero, 2.0);
        QCOMPARE(twice.devicePixelRatio(), 2.0);
        QCOMPARE(twice.size(), single.size() * 2);
        int differing = 0;
        for (int y = 0; y < single.height(); ++y)
            for (int x = 0; x < single.width(); ++x)
                for (int dy : {0, 1})
                    for (int dx : {0, 1})
                        if (twice.pixel(2 * x + dx, 2 * y + dy) != single.pixel(x, y))
                            ++differing;
        QVERIFY2(differing == 0, qPrintable(QStringLiteral("%1 device pixels differ").arg(differing)));
    }

    // The trace at ratio 2 passes through every point it passes at ratio 1,
    // spans the same rows, and is drawn at device resolution: a crisp line of
    // two colours, finer than a doubled ratio-1 picture.
    void traceKeepsItsPointsAtDoubleResolution_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::newRow("400 Hz") << 400;
        QTest::newRow("1400 Hz") << 1400;
    }
    void traceKeepsItsPointsAtDoubleResolution()
    {
        QFETCH(int, frequency);
        const QImage single = waveform(frequency);
        QImage twice = blankWaveformImage(2.0);
        paintWaveform(twice, frequency);
        QCOMPARE(twice.devicePixelRatio(), 2.0);
        QCOMPARE(twice.size(), single.size() * 2);
        const long double step = frequency / 4000.0L;
        for (int i = 1; i <= 160; ++i) {
            const int row = 55 + static_cast<int>(std::lrintl(25.0L * sinl(step * i)));
            QVERIFY2(twice.pixelColor(2 * i, 2 * row) == kLime, qPrintable(QStringLiteral("point %1").arg(i)));
        }
        // Rows the trace reaches, in logical pixels, and how many pixels are neither colour.
        const auto rows = [](const QImage &image, int scale) {
            int top = image.height(), bottom = -1, blended = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixelColor(x, y) == kLime) {
                        top = std::min(top, y / scale);
                        bottom = std::max(bottom, y / scale);
                    } else if (image.pixelColor(x, y) != kScreenBackground) {
                        ++blended;
                    }
            return std::tuple{top, bottom, blended};
        };
        QCOMPARE(rows(twice, 2), rows(single, 1));
        QCOMPARE(std::get<2>(rows(twice, 2)), 0);
        const QImage doubled = single.scaled(single.size() * 2);
        QVERIFY2(doubled != twice.convertToFormat(doubled.format()), "the trace is only the ratio-1 picture doubled");
    }
};

QTEST_MAIN(ScreenPaintingTest)
#include "test_readout_painting.moc"
