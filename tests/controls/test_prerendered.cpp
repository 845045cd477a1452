// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/controls.h"
#include "resources/pictures.h"
#include "resources/svg_image.h"
#include "support/lab_window_fixture.h"

#include <QDirIterator>
#include <QRegularExpression>
#include <QScreen>
#include <QtTest>

namespace {
struct Prerendered {
    QString svg;
    QSize size;
    int ratio;
};

// Every picture made at build time, read back from its resource name.
QList<Prerendered> allPrerendered()
{
    registerPictures();
    static const QRegularExpression name(QStringLiteral("^(.+)-(\\d+)x(\\d+)@(\\d)x$"));
    QList<Prerendered> found;
    for (QDirIterator it(QStringLiteral(":/wavelength-lab/prerendered")); it.hasNext();) {
        const QRegularExpressionMatch match = name.match(QFileInfo(it.next()).fileName());
        if (match.hasMatch())
            found.append({QStringLiteral(":/wavelength-lab/%1.svg").arg(match.captured(1)),
                          QSize(match.captured(2).toInt(), match.captured(3).toInt()), match.captured(4).toInt()});
    }
    return found;
}

// The first pixel where two images differ, as text; empty when they agree.
QString firstDifference(const QImage &actual, const QImage &expected)
{
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage e = expected.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != e.pixel(x, y))
                return QStringLiteral("pixel %1,%2 is #%3, expected #%4")
                    .arg(x)
                    .arg(y)
                    .arg(a.pixel(x, y), 8, 16, QLatin1Char('0'))
                    .arg(e.pixel(x, y), 8, 16, QLatin1Char('0'));
    return {};
}

int ratioOfScreen()
{
    return qRound(QGuiApplication::primaryScreen()->devicePixelRatio());
}

QImage generatorAt(int ratio)
{
    return renderSvg(QStringLiteral(":/wavelength-lab/generator.svg"), QSize(350, 190), ratio)
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}
} // namespace

class PrerenderedTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useFixedStyle(); }

    void everyPictureIsPrerenderedAtBothRatios()
    {
        const QList<Prerendered> all = allPrerendered();
        QCOMPARE(all.size(), 2 * 8 + 4);
        for (const Prerendered &picture : all)
            QVERIFY2(!prerenderedPicture(picture.svg, picture.size, picture.ratio).isNull(), qPrintable(picture.svg));
    }

    // What the program shows from the build equals what it would render.
    void prerenderedEqualsRenderedPixelForPixel_data()
    {
        QTest::addColumn<QString>("svg");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("ratio");
        for (const Prerendered &picture : allPrerendered())
            QTest::addRow("%s %dx%d @%dx", qPrintable(QFileInfo(picture.svg).baseName()), picture.size.width(),
                          picture.size.height(), picture.ratio)
                << picture.svg << picture.size << picture.ratio;
    }
    void prerenderedEqualsRenderedPixelForPixel()
    {
        QFETCH(QString, svg);
        QFETCH(QSize, size);
        QFETCH(int, ratio);
        const QPixmap shown = renderSvg(svg, size, ratio);
        QCOMPARE(shown.devicePixelRatio(), qreal(ratio));
        const QString difference = firstDifference(shown.toImage(), renderSvgImage(svg, size, ratio));
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }

    void otherRatiosAreRenderedFromTheSvg()
    {
        const QString svg = QStringLiteral(":/wavelength-lab/knob.svg");
        QVERIFY(prerenderedPicture(svg, QSize(16, 16), 1.5).isNull());
        const QPixmap shown = renderSvg(svg, QSize(16, 16), 1.5);
        QCOMPARE(shown.size(), QSize(24, 24));
        QCOMPARE(shown.devicePixelRatio(), 1.5);
        // Drawn, not an empty image: the knob's middle is as opaque as in the build's picture.
        const QImage built = prerenderedPicture(svg, QSize(16, 16), 1);
        QVERIFY(built.pixelColor(8, 8).alpha() > 0);
        QCOMPARE(shown.toImage().pixelColor(12, 12).alpha(), built.pixelColor(8, 8).alpha());
    }

    // A control whose size drifts from the build's list would be rendered at
    // start again, silently slow.
    void theWindowShowsThePrerenderedPictures()
    {
        LabWindowFixture fixture;
        fixture.create();
        LabWindow *window = fixture.window.get();
        const int ratio = ratioOfScreen();
        const struct {
            const char *name;
            const char *svg;
        } shown[] = {
            {"Image1", "title_lettering"}, {"Image2", "sound_waves"}, {"Img_gen", "generator"},
            {"Img_trub", "tube"},          {"Img_por", "piston"},     {"Img_polz", "knob"},
            {"Img_din", "loudspeaker"},    {"Image3", "microphone"},
        };
        for (const auto &picture : shown) {
            const PictureControl *shownPicture = control<PictureControl>(window, picture.name);
            const QImage built = prerenderedPicture(QStringLiteral(":/wavelength-lab/%1.svg").arg(picture.svg),
                                                    shownPicture->size(), ratio);
            QVERIFY2(!built.isNull(), picture.svg);
            // The same pixels, not a copy of them.
            QCOMPARE(shownPicture->picture().toImage().constBits(), built.constBits());
        }
    }

    void theIconIsBuiltAtItsFourSizes()
    {
        const QIcon icon = applicationIcon();
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {32, 32}, {64, 64}, {128, 128}}));
        for (const QSize &size : icon.availableSizes()) {
            const QString difference = firstDifference(
                icon.pixmap(size, 1.0).toImage(), renderSvgImage(QStringLiteral(":/wavelength-lab/icon.svg"), size, 1));
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
        }
    }

    void generatorLetteringStaysInsideTheHeaderBand_data()
    {
        QTest::addColumn<int>("ratio");
        QTest::newRow("1x") << 1;
        QTest::newRow("2x") << 2;
    }
    void generatorLetteringStaysInsideTheHeaderBand()
    {
        QFETCH(int, ratio);
        const QImage image = generatorAt(ratio);
        // The light grey letters, far lighter than the band; row 0 is the
        // panel's light rim.
        const auto isLetter = [&](int x, int y) { return qGray(image.pixel(x, y)) > 150; };
        int left = image.width(), right = -1, top = image.height(), bottom = -1;
        for (int y = ratio; y < 24 * ratio; ++y)
            for (int x = 20 * ratio; x < 200 * ratio; ++x)
                if (isLetter(x, y)) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        // Band rows 3-21, span x 21-198, in device pixels.
        QVERIFY2(top >= 3 * ratio, qPrintable(QString::number(top)));
        QVERIFY2(bottom < 22 * ratio, qPrintable(QString::number(bottom)));
        QVERIFY2(left >= 21 * ratio && left <= 22 * ratio, qPrintable(QString::number(left)));
        QVERIFY2(right >= 197 * ratio && right < 199 * ratio, qPrintable(QString::number(right)));
        // Capitals about 15 pixels high: the top of «Г» lies near row 6.
        int capitalTop = -1;
        for (int y = ratio; y < 22 * ratio && capitalTop < 0; ++y)
            if (isLetter(23 * ratio, y))
                capitalTop = y;
        QVERIFY2(capitalTop >= 5 * ratio && capitalTop <= 7 * ratio, qPrintable(QString::number(capitalTop)));
    }

    // The waveform screen lies on it at x 25-186, y 37-146; whatever of the
    // screen shows around it must be the same surface.
    void generatorLeftScreenIsOneFlatSurface_data() { generatorLetteringStaysInsideTheHeaderBand_data(); }
    void generatorLeftScreenIsOneFlatSurface()
    {
        QFETCH(int, ratio);
        const QImage image = generatorAt(ratio);
        const QRgb screen = image.pixel(100 * ratio, 100 * ratio);
        QCOMPARE(screen, qRgb(53, 52, 58));
        // Inside the white frame, clear of its rounded inner corners.
        for (int y = 32 * ratio; y < 151 * ratio; ++y)
            for (int x = 23 * ratio; x < 192 * ratio; ++x)
                if (image.pixel(x, y) != screen)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is #%3").arg(x).arg(y).arg(image.pixel(x, y), 8, 16)));
    }
};

QTEST_MAIN(PrerenderedTest)
#include "test_prerendered.moc"
