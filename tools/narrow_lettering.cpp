// SPDX-License-Identifier: GPL-3.0-or-later
// narrow_lettering TEXT PIXEL_SIZE LEFT RIGHT BASELINE ACCENT_TOP ACCENT_HEIGHT THICKEN
//
// Prints an SVG path of TEXT in Liberation Sans Bold, narrowed to span
// LEFT..RIGHT, with its vertical strokes thickened back by THICKEN pixels so
// that it keeps the weight of the bold face, and with any accent above the
// capitals (the breve of «Й») flattened into ACCENT_TOP..+ACCENT_HEIGHT so
// that it stays inside a low band. The path needs no font at run time.
// Used for generator.svg's lettering:
//   narrow_lettering "ГЕНЕРАТОР ЗВУКОВОЙ" 21.2 21 198 20.6 3.7 1.6 0.7
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPainterPath>
#include <QTransform>

#include <cstdio>

namespace {
// The closed outlines one by one, curves kept.
QList<QPainterPath> subpaths(const QPainterPath &path)
{
    QList<QPainterPath> result;
    QPainterPath current;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            if (!current.isEmpty())
                result << current;
            current = QPainterPath();
            current.moveTo(e);
        } else if (e.isLineTo()) {
            current.lineTo(e);
        } else if (e.isCurveTo()) {
            current.cubicTo(e, path.elementAt(i + 1), path.elementAt(i + 2));
            i += 2;
        }
    }
    if (!current.isEmpty())
        result << current;
    return result;
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    if (argc != 9)
        return 2;
    const QString text = QString::fromUtf8(argv[1]);
    const double size = std::atof(argv[2]), left = std::atof(argv[3]), right = std::atof(argv[4]);
    const double baseline = std::atof(argv[5]), accentTop = std::atof(argv[6]), accentHeight = std::atof(argv[7]);
    const double thicken = std::atof(argv[8]);

    QFont font(QStringLiteral("Liberation Sans"));
    font.setBold(true);
    font.setPixelSize(100);
    font.setHintingPreference(QFont::PreferNoHinting);
    QPainterPath outline;
    outline.addText(0, 0, font, text);
    outline = QTransform::fromScale(size / 100, size / 100).map(outline);
    const double capTop = -QFontMetricsF(font).capHeight() * size / 100;
    const QRectF natural = outline.boundingRect();

    // Thickening widens every letter by THICKEN, the whole line only once.
    const double narrow = (right - left - thicken) / natural.width();
    QTransform place;
    place.translate(left - natural.left() * narrow, baseline);
    place.scale(narrow, 1);
    QPainterPath letters, accents;
    for (const QPainterPath &part : subpaths(outline))
        (part.boundingRect().bottom() < capTop + 0.5 ? accents : letters).addPath(place.map(part));
    if (!accents.isEmpty()) {
        const QRectF box = accents.boundingRect();
        QTransform flatten;
        flatten.translate(0, accentTop);
        flatten.scale(1, accentHeight / box.height());
        flatten.translate(0, -box.top());
        accents = flatten.map(accents);
    }
    QPainterPath all = letters;
    all.addPath(accents);
    all.setFillRule(Qt::WindingFill);

    // The outline swept THICKEN to the right, in small steps.
    QPainterPath result = all.simplified();
    const int steps = 6;
    for (int k = 1; k <= steps; ++k)
        result = result.united(all.translated(thicken * k / steps, 0));
    result = result.simplified();

    for (int i = 0; i < result.elementCount(); ++i) {
        const QPainterPath::Element e = result.elementAt(i);
        if (e.isMoveTo()) {
            std::printf("%sM%.2f %.2f", i ? "Z" : "", e.x, e.y);
        } else if (e.isLineTo()) {
            std::printf("L%.2f %.2f", e.x, e.y);
        } else if (e.isCurveTo()) {
            const QPainterPath::Element c = result.elementAt(i + 1), end = result.elementAt(i + 2);
            std::printf("C%.2f %.2f %.2f %.2f %.2f %.2f", e.x, e.y, c.x, c.y, end.x, end.y);
            i += 2;
        }
    }
    std::printf("Z\n");
    return 0;
}
