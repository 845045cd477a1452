// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"

#include "readouts/ruler.h"
#include "readouts/readout_painting.h"

#include <QGroupBox>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {
// Bench point (x, y) is window client point (x + 8, y + 8).
constexpr int kBenchLeft = 8;
constexpr int kBenchTop = 8;
const QColor kLime(0, 255, 0);

bool isInk(const QColor &colour)
{
    return colour.red() < 40 && colour.green() < 40 && colour.blue() < 40;
}

int whitePixelsIn(const QImage &shot, const QRect &benchRect)
{
    int count = 0;
    for (int y = benchRect.top(); y <= benchRect.bottom(); ++y)
        for (int x = benchRect.left(); x <= benchRect.right(); ++x) {
            const QColor c = shot.pixelColor(x + kBenchLeft, y + kBenchTop);
            if (c.red() > 230 && c.green() > 230 && c.blue() > 230)
                ++count;
        }
    return count;
}
} // namespace

class BenchPageTest : public LabWindowTest {
    Q_OBJECT
public:
    BenchPageTest() : LabWindowTest(Start::OnExperimentPage) {}

private slots:
    void controlsSitWhereTheBenchPutsThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::newRow("GroupBox3") << "GroupBox3" << QRect(8, 8, 976, 490);
        QTest::newRow("GroupBox4") << "GroupBox4" << QRect(16, 504, 977, 105);
        QTest::newRow("Img_gen") << "Img_gen" << QRect(40, 8, 350, 190);
        QTest::newRow("Img_graf") << "Img_graf" << QRect(65, 45, 162, 110);
        QTest::newRow("Img_din") << "Img_din" << QRect(16, 304, 150, 150);
        QTest::newRow("Lbl_ton") << "Lbl_ton" << QRect(72, 45, 81, 18);
        QTest::newRow("Label3") << "Label3" << QRect(88, 174, 81, 18);
        QTest::newRow("Img_trub") << "Img_trub" << QRect(200, 336, 650, 79);
        QTest::newRow("Img_por") << "Img_por" << QRect(240, 336, 36, 79);
        QTest::newRow("Bevel1") << "Bevel1" << QRect(216, 428, 625, 5);
        QTest::newRow("Img_linej") << "Img_linej" << QRect(255, 374, 526, 25);
        QTest::newRow("Img_ur") << "Img_ur" << QRect(257, 64, 105, 97);
        QTest::newRow("Img_polz") << "Img_polz" << QRect(250, 420, 16, 16);
        QTest::newRow("Lbl_lev") << "Lbl_lev" << QRect(256, 45, 105, 18);
        QTest::newRow("Shape2") << "Shape2" << QRect(32, 176, 3, 200);
        QTest::newRow("Shape3") << "Shape3" << QRect(16, 160, 3, 225);
        QTest::newRow("Shape4") << "Shape4" << QRect(32, 176, 10, 3);
        QTest::newRow("Shape5") << "Shape5" << QRect(16, 160, 26, 3);
        QTest::newRow("Shape6") << "Shape6" << QRect(16, 382, 42, 3);
        QTest::newRow("Shape7") << "Shape7" << QRect(32, 373, 26, 3);
        QTest::newRow("Image3") << "Image3" << QRect(864, 224, 67, 177);
        QTest::newRow("Shape8") << "Shape8" << QRect(898, 160, 3, 64);
        QTest::newRow("Shape9") << "Shape9" << QRect(892, 176, 3, 48);
        QTest::newRow("Shape10") << "Shape10" << QRect(389, 160, 510, 3);
        QTest::newRow("Shape11") << "Shape11" << QRect(389, 176, 506, 3);
        QTest::newRow("Button8") << "Button8" << QRect(257, 172, 50, 22);
        QTest::newRow("Button9") << "Button9" << QRect(312, 172, 25, 22);
        QTest::newRow("Button10") << "Button10" << QRect(342, 172, 25, 22);
        QTest::newRow("Button11") << "Button11" << QRect(60, 172, 25, 22);
        QTest::newRow("Button12") << "Button12" << QRect(164, 172, 25, 22);
        QTest::newRow("Button6") << "Button6" << QRect(720, 10, 120, 26);
        QTest::newRow("Button7") << "Button7" << QRect(720, 42, 120, 26);
        QTest::newRow("Ed_a") << "Ed_a" << QRect(256, 7, 49, 26);
        QTest::newRow("Ed_b") << "Ed_b" << QRect(256, 39, 49, 26);
        QTest::newRow("Ed_v") << "Ed_v" << QRect(624, 7, 49, 26);
        QTest::newRow("Ed_o") << "Ed_o" << QRect(624, 39, 49, 26);
    }
    void controlsSitWhereTheBenchPutsThem()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QCOMPARE(control(window, qPrintable(name))->geometry(), geometry);
    }

    void startState()
    {
        QCOMPARE(control(window, "Img_polz")->x(), 250);
        QCOMPARE(control(window, "Img_por")->x(), 240);
        QCOMPARE(control<QLabel>(window, "Lbl_ton")->text(), QStringLiteral("400 Гц"));
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), QStringLiteral("800"));
        QCOMPARE(control<QPushButton>(window, "Button8")->text(), QStringLiteral("вкл"));
        for (const char *field : {"Ed_a", "Ed_b", "Ed_v", "Ed_o"})
            QCOMPARE(control<QLineEdit>(window, field)->text(), QStringLiteral("0"));
        QCOMPARE(control(window, "Img_polz")->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY(!control<PictureControl>(window, "Img_graf")->hasPicture());
        QVERIFY(!control<PictureControl>(window, "Img_ur")->hasPicture());
    }

    void buttonsLieAboveThePictures()
    {
        // Qt draws later siblings over earlier ones: the buttons must come last.
        const QObjectList children = control(window, "GroupBox3")->children();
        const auto place = [&](const char *name) { return children.indexOf(control(window, name)); };
        for (const char *picture : {"Img_gen", "Lbl_lev", "Label3", "Img_polz", "Shape11"})
            QVERIFY2(place(picture) < place("Button8"), picture);
        QVERIFY(place("Lbl_ton") > place("Img_graf"));
        QVERIFY(place("Img_linej") > place("Img_por"));
        QVERIFY(place("Img_polz") > place("Bevel1"));
    }

    void rulerTicksHaveTheirLengths()
    {
        const QImage shot = grabImage(window);
        saveArtefact(shot, "bench-start.png");
        int ticks = 0;
        for (int x = 255; x <= 780; ++x) {
            const int length = rulerTickLength(x - 255);
            if (length == 0)
                continue;
            ++ticks;
            const int expected = (x - 260) % 50 == 0 ? 11 : (x - 260) % 10 == 0 ? 8 : (x - 260) % 5 == 0 ? 5 : 0;
            QCOMPARE(length, expected);
            for (int row = 0; row < length; ++row)
                QVERIFY2(isInk(shot.pixelColor(x + kBenchLeft, 374 + row + kBenchTop)),
                         qPrintable(QStringLiteral("tick at bench x %1 row %2").arg(x).arg(row)));
            QVERIFY2(!isInk(shot.pixelColor(x + kBenchLeft, 374 + length + kBenchTop)),
                     qPrintable(QStringLiteral("tick at bench x %1 too long").arg(x)));
        }
        QCOMPARE(ticks, 105);
        QCOMPARE(rulerTickLength(5), 11);
        QCOMPARE(rulerTickLength(505), 11);
        QCOMPARE(rulerTickLength(525), 8);
        QCOMPARE(rulerTickLength(520), 5);
    }

    void rulerStaysOverThePiston_data()
    {
        QTest::addColumn<int>("knob");
        QTest::newRow("left stop") << 250;
        QTest::newRow("right stop") << 750;
    }
    void rulerStaysOverThePiston()
    {
        QFETCH(int, knob);
        QWidget *piston = control(window, "Img_por");
        control(window, "Img_polz")->move(knob, 420);
        piston->move(knob - 10, 336);
        QCOMPARE(piston->x() + 18, control(window, "Img_polz")->x() + 8);
        const QImage shot = grabImage(window);
        saveArtefact(shot, QStringLiteral("bench-knob-%1.png").arg(knob));
        int checked = 0;
        for (int x = knob - 10; x <= knob + 25; ++x) {
            const int length = rulerTickLength(x - 255);
            if (length == 0)
                continue;
            ++checked;
            QVERIFY(isInk(shot.pixelColor(x + kBenchLeft, 374 + length - 1 + kBenchTop)));
        }
        QVERIFY(checked >= 4);
        // The piston stands where the knob put it, and the tube shows where it was.
        const QColor pistonFace = shot.pixelColor(knob - 10 + 8 + kBenchLeft, 336 + 20 + kBenchTop);
        const QColor tubeAtStart = shot.pixelColor((knob == 250 ? 500 : 250) + kBenchLeft, 336 + 20 + kBenchTop);
        QVERIFY(pistonFace != tubeAtStart);
    }

    void knobCornersShowTheTrack()
    {
        const QImage shot = grabImage(window);
        // The knob's top-left corner pixel is transparent, so the page shows there.
        const QColor corner = shot.pixelColor(250 + kBenchLeft, 420 + kBenchTop);
        const QColor centre = shot.pixelColor(258 + kBenchLeft, 428 + kBenchTop);
        QVERIFY(corner.lightness() > 200);
        QVERIFY(centre.lightness() < 150);
    }

    void longestReadoutsFit()
    {
        const QFont frequencyFont = control(window, "Lbl_ton")->font();
        QCOMPARE(QFontInfo(frequencyFont).family(), QStringLiteral("Liberation Sans"));
        QVERIFY(QFontMetrics(frequencyFont).horizontalAdvance(QStringLiteral("1400 Гц")) <= 81);
        QVERIFY(QFontMetrics(control(window, "Lbl_lev")->font()).horizontalAdvance(QStringLiteral("16100")) <= 105);
    }

    void readoutsShowOverTheScreens()
    {
        const QRect tonText(72, 45, 81, 18);
        const QRect levText(256, 45, 105, 18);
        QImage shot = grabImage(window);
        QVERIFY(whitePixelsIn(shot, tonText) > 20);
        QVERIFY(whitePixelsIn(shot, levText) > 10);
        // Before the first drawing the generator's own dark screens show.
        const QColor leftScreen = shot.pixelColor(120 + kBenchLeft, 120 + kBenchTop);
        const QColor rightScreen = shot.pixelColor(300 + kBenchLeft, 120 + kBenchTop);
        QVERIFY(leftScreen.lightness() < 80);
        QVERIFY(rightScreen.lightness() < 80);

        fixture->lab().experiment.generatorOn = true;
        fixture->lab().experiment.frequency = 1400;
        control<QLabel>(window, "Lbl_ton")->setText(QStringLiteral("1400 Гц"));
        fixture->lab().rightChannel.amplitude = 16100;
        control<QLabel>(window, "Lbl_lev")->setText(QStringLiteral("16100"));
        fixture->experimentPage().redrawWaveform();
        fixture->experimentPage().redrawLevelMeter();
        shot = grabImage(window);
        saveArtefact(shot, "bench-drawn.png");
        QVERIFY(whitePixelsIn(shot, tonText) > 20);
        QVERIFY(whitePixelsIn(shot, levText) > 10);
        // The trace through waveformScreen's (1, 64) at 1400 Hz, and 20 bars, the top one on row 16.
        QCOMPARE(shot.pixelColor(65 + 1 + kBenchLeft, 45 + 64 + kBenchTop), kLime);
        QCOMPARE(shot.pixelColor(257 + 30 + kBenchLeft, 64 + 92 + kBenchTop), QColor(255, 220, 120));
        QVERIFY(shot.pixelColor(257 + 30 + kBenchLeft, 64 + 16 + kBenchTop) != kScreenBackground);
        QCOMPARE(shot.pixelColor(257 + 30 + kBenchLeft, 64 + 10 + kBenchTop), kScreenBackground);
    }
};

QTEST_MAIN(BenchPageTest)
#include "test_bench_page.moc"
