// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"

#include <QLabel>
#include <QPushButton>
#include <QTextLayout>
#include <QtTest>

namespace {
// Lines a word-wrapped label needs for its text at its width, laid out the
// way QLabel lays it out, with the font it really uses.
int wrappedLineCount(const QLabel *label)
{
    int lines = 0;
    for (const QString &paragraph : label->text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(label->width());
            ++lines;
        }
        layout.endLayout();
    }
    return lines;
}
} // namespace

class TitlePagesTest : public LabWindowTest {
    Q_OBJECT
public:
    TitlePagesTest() : LabWindowTest(Start::OnTitlePage) {}

private slots:
    void titlePageControls()
    {
        const QLabel *workTitle = control<QLabel>(window, "Label1");
        QCOMPARE(workTitle->text(), QStringLiteral("Лабораторная работа"));
        QCOMPARE(workTitle->pos(), QPoint(144, 16));
        QCOMPARE(workTitle->font().pixelSize(), 21);
        QVERIFY(!workTitle->font().bold() && !workTitle->font().italic());
        QCOMPARE(control(window, "GroupBox2")->geometry(), QRect(8, 104, 977, 385));
        QCOMPARE(control(window, "Shape1")->geometry(), QRect(32, 8, 510, 149));
        QCOMPARE(control(window, "Image1")->geometry(), QRect(552, 10, 375, 80));
        QCOMPARE(control(window, "Image2")->geometry(), QRect(37, 13, 500, 139));
    }

    void instructionsFitTheirBoxes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<int>("paragraphs");
        QTest::newRow("Label9") << "Label9" << 14 << 5;
        QTest::newRow("Label10") << "Label10" << 5 << 2;
    }
    void instructionsFitTheirBoxes()
    {
        QFETCH(QString, name);
        QFETCH(int, maxLines);
        QFETCH(int, paragraphs);
        const QLabel *label = control<QLabel>(window, qPrintable(name));
        QCOMPARE(label->width(), 900);
        QCOMPARE(label->font().pixelSize(), 16);
        QVERIFY(label->font().bold());
        QCOMPARE(QFontInfo(label->font()).family(), QStringLiteral("Liberation Sans"));
        const int lines = wrappedLineCount(label);
        QVERIFY2(lines <= maxLines, qPrintable(QStringLiteral("%1 lines").arg(lines)));
        QVERIFY(lines * 18 <= label->height());
        QVERIFY(label->heightForWidth(label->width()) <= label->height());
        const QStringList parts = label->text().split(QLatin1Char('\n'));
        QCOMPARE(parts.size(), paragraphs);
        QVERIFY(parts.first().startsWith(QStringLiteral("     ")));
        QVERIFY(!parts.first().startsWith(QStringLiteral("      ")));
        for (qsizetype i = 1; i < parts.size(); ++i)
            QVERIFY(!parts.at(i).startsWith(QLatin1Char(' ')));
    }

    void instructionsSayWhatTheLabNeeds()
    {
        const QString all = control<QLabel>(window, "Label9")->text() + control<QLabel>(window, "Label10")->text();
        for (const char *term : {"звукового генератора", "стоячая волна", "поршень", "шкале", "громкоговорителя",
                                 "микрофона", "«ЧАСТОТА»", "330 м/с", "половине длины звуковой волны", "погрешность"})
            QVERIFY2(all.contains(QString::fromUtf8(term)), term);
    }

    void illustrationHasAnEvenWhiteMargin()
    {
        const QImage shot = grabImage(window);
        saveArtefact(shot, "title-page.png");
        // Client point of titleFrame's (0, 0).
        const QPoint box(8, 104);
        const QRect frame(box + QPoint(32, 8), QSize(510, 149));
        const QRect picture(box + QPoint(37, 13), QSize(500, 139));
        const QColor frameColour = shot.pixelColor(frame.topLeft());
        QVERIFY(frameColour != QColor(Qt::white));
        for (int x = frame.left(); x <= frame.right(); x += 7) {
            QCOMPARE(shot.pixelColor(x, frame.top()), frameColour);
            QCOMPARE(shot.pixelColor(x, frame.bottom()), frameColour);
        }
        for (int y = frame.top(); y <= frame.bottom(); y += 7) {
            QCOMPARE(shot.pixelColor(frame.left(), y), frameColour);
            QCOMPARE(shot.pixelColor(frame.right(), y), frameColour);
        }
        // Four white pixels between the frame and the picture on every side.
        for (int gap = 1; gap <= 4; ++gap) {
            for (int x = picture.left(); x <= picture.right(); x += 5) {
                QCOMPARE(shot.pixelColor(x, frame.top() + gap), QColor(Qt::white));
                QCOMPARE(shot.pixelColor(x, frame.bottom() - gap), QColor(Qt::white));
            }
            for (int y = picture.top(); y <= picture.bottom(); y += 5) {
                QCOMPARE(shot.pixelColor(frame.left() + gap, y), QColor(Qt::white));
                QCOMPARE(shot.pixelColor(frame.right() - gap, y), QColor(Qt::white));
            }
        }
        // The picture itself reaches its edges: grey rings touch the top and bottom rows.
        int nonWhiteTop = 0, nonWhiteBottom = 0;
        for (int x = picture.left(); x <= picture.right(); ++x) {
            nonWhiteTop += shot.pixelColor(x, picture.top()) != QColor(Qt::white);
            nonWhiteBottom += shot.pixelColor(x, picture.bottom()) != QColor(Qt::white);
        }
        QVERIFY(nonWhiteTop > 50 && nonWhiteBottom > 50);
    }

    void letteringHasNoBoxOfItsOwn()
    {
        const QImage lettering = control<PictureControl>(window, "Image1")->picture().toImage();
        QVERIFY(lettering.hasAlphaChannel());
        const QImage shot = grabImage(window);
        const QPoint origin(8 + 552, 104 + 10);
        const QColor background = shot.pixelColor(8 + 700, 104 + 300);
        // Corners and the gap between the two lines show the group box's background.
        for (const QPoint p : {QPoint(374, 79), QPoint(360, 60), QPoint(0, 40), QPoint(200, 39), QPoint(330, 75)})
            QCOMPARE(shot.pixelColor(origin + p), background);
        int letterPixels = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 375; ++x) {
                const QColor c = shot.pixelColor(origin + QPoint(x, y));
                letterPixels += c.blue() > c.red() + 40;
            }
        QVERIFY2(letterPixels > 3000, qPrintable(QString::number(letterPixels)));
    }

    void pagesAreWhite()
    {
        for (const char *button : {"Button4", "Button1", "Button2"}) {
            control<QPushButton>(window, button)->click();
            const QImage shot = grabImage(window);
            QCOMPARE(shot.pixelColor(600, 470), QColor(Qt::white));
            QCOMPARE(shot.pixelColor(600, 640), QColor(Qt::white));
        }
    }
};

QTEST_MAIN(TitlePagesTest)
#include "test_title_pages.moc"
