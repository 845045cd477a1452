// SPDX-License-Identifier: GPL-3.0-or-later
#include "lab/experiment_rules.h"

#include <QLocale>
#include <QtTest>

class BenchRulesTest : public QObject {
    Q_OBJECT

private slots:
    void halfWavelength_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<int>("pixels");
        const int table[][2] = {{400, 412},  {450, 367},  {500, 330},  {550, 300},  {600, 275},  {650, 254},
                                {700, 236},  {750, 220},  {800, 206},  {850, 194},  {900, 183},  {950, 174},
                                {1000, 165}, {1050, 157}, {1100, 150}, {1150, 143}, {1200, 138}, {1250, 132},
                                {1300, 127}, {1350, 122}, {1400, 118}};
        for (const auto &row : table)
            QTest::addRow("%d Hz", row[0]) << row[0] << row[1];
    }
    void halfWavelength()
    {
        QFETCH(int, frequency);
        QFETCH(int, pixels);
        QCOMPARE(halfWavelengthPixels(frequency), pixels);
    }

    void zones_data()
    {
        QTest::addColumn<int>("knob");
        QTest::addColumn<int>("zone");
        QTest::addColumn<int>("extra");
        // Maxima at 290 and 700.
        QTest::newRow("far left") << 250 << 0 << 0;
        QTest::newRow("edge of first rise") << 270 << 1 << 0;
        QTest::newRow("first rise") << 271 << 1 << 400;
        QTest::newRow("just before first") << 289 << 1 << 7600;
        QTest::newRow("first maximum") << 290 << 2 << 8000;
        QTest::newRow("just after first") << 291 << 2 << 7600;
        QTest::newRow("first fall end") << 309 << 2 << 400;
        QTest::newRow("between") << 310 << 3 << 0;
        QTest::newRow("before second") << 680 << 4 << 0;
        QTest::newRow("second rise") << 699 << 4 << 7600;
        QTest::newRow("second maximum") << 700 << 5 << 8000;
        QTest::newRow("second fall") << 719 << 5 << 400;
        QTest::newRow("past second") << 720 << 6 << 0;
        QTest::newRow("far right") << 750 << 6 << 0;
    }
    void zones()
    {
        QFETCH(int, knob);
        QFETCH(int, zone);
        QFETCH(int, extra);
        const ZoneLevel found = zoneAndExtraLevel(knob, 290, 700);
        QCOMPARE(found.zone, zone);
        QCOMPARE(found.extraLevel, extra);
    }

    void extraLevelFollowsNearestMaximumEverywhere()
    {
        // Closest pair the frequencies allow: 1400 Hz with the first maximum at its highest.
        for (int first : {260, 279, 280, 329}) {
            const int second = first + halfWavelengthPixels(1400);
            for (int knob = 250; knob <= 750; ++knob) {
                const int distance = std::min(std::abs(knob - first), std::abs(knob - second));
                QCOMPARE(zoneAndExtraLevel(knob, first, second).extraLevel, 400 * std::max(0, 20 - distance));
            }
        }
    }

    void levelSteps_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("down");
        QTest::addColumn<int>("up");
        QTest::newRow("floor") << 800 << 800 << 900;
        QTest::newRow("middle") << 4500 << 4400 << 4600;
        QTest::newRow("8000 still steps up") << 8000 << 7900 << 8100;
        QTest::newRow("ceiling") << 8100 << 8000 << 8100;
    }
    void levelSteps()
    {
        QFETCH(int, level);
        QFETCH(int, down);
        QFETCH(int, up);
        QCOMPARE(levelAfterStepDown(level), down);
        QCOMPARE(levelAfterStepUp(level), up);
    }

    void referenceWavelength_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<QString>("text");
        const std::pair<int, const char *> table[] = {
            {400, "82,50"},  {450, "73,33"},  {500, "66,00"},  {550, "60,00"},  {600, "55,00"},  {650, "50,77"},
            {700, "47,14"},  {750, "44,00"},  {800, "41,25"},  {850, "38,82"},  {900, "36,67"},  {950, "34,74"},
            {1000, "33,00"}, {1050, "31,43"}, {1100, "30,00"}, {1150, "28,70"}, {1200, "27,50"}, {1250, "26,40"},
            {1300, "25,38"}, {1350, "24,44"}, {1400, "23,57"}};
        for (const auto &[frequency, text] : table)
            QTest::addRow("%d Hz", frequency) << frequency << QString::fromLatin1(text);
    }
    void referenceWavelength()
    {
        QFETCH(int, frequency);
        QFETCH(QString, text);
        QCOMPARE(referenceWavelengthText(frequency, QLocale(QLocale::Russian, QLocale::Russia)), text);
        QString withPoint = text;
        withPoint.replace(QLatin1Char(','), QLatin1Char('.'));
        QCOMPARE(referenceWavelengthText(frequency, QLocale::c()), withPoint);
    }

    // Locales with digits of their own keep their separator but get Latin digits.
    void referenceWavelengthDigits_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("fa_IR") << QLocale(QLocale::Persian, QLocale::Iran);
        QTest::newRow("ar_EG") << QLocale(QLocale::Arabic, QLocale::Egypt);
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
    }
    void referenceWavelengthDigits()
    {
        QFETCH(QLocale, locale);
        QCOMPARE(referenceWavelengthText(650, locale),
                 QStringLiteral("50") + locale.decimalPoint() + QStringLiteral("77"));
    }

    void keyVerdicts_data()
    {
        QTest::addColumn<QChar>("typed");
        QTest::addColumn<QString>("current");
        QTest::addColumn<int>("verdict");
        const int pass = int(KeyVerdict::Pass), comma = int(KeyVerdict::ReplaceWithComma),
                  discard = int(KeyVerdict::Discard);
        QTest::newRow("digit") << QChar('7') << "12" << pass;
        QTest::newRow("zero") << QChar('0') << "" << pass;
        QTest::newRow("backspace") << QChar(8) << "3,2" << pass;
        QTest::newRow("point becomes comma") << QChar('.') << "1" << comma;
        QTest::newRow("comma passes") << QChar(',') << "1" << pass;
        QTest::newRow("second point") << QChar('.') << "1,5" << discard;
        QTest::newRow("second comma") << QChar(',') << "1,5" << discard;
        QTest::newRow("minus") << QChar('-') << "" << discard;
        QTest::newRow("letter") << QChar('a') << "" << discard;
        QTest::newRow("cyrillic letter") << QChar(0x0431) << "" << discard;
        QTest::newRow("space") << QChar(' ') << "1" << discard;
        QTest::newRow("Ctrl+C") << QChar(3) << "1" << discard;
        QTest::newRow("Ctrl+X") << QChar(24) << "1" << discard;
        QTest::newRow("Ctrl+V") << QChar(22) << "1" << discard;
    }
    void keyVerdicts()
    {
        QFETCH(QChar, typed);
        QFETCH(QString, current);
        QFETCH(int, verdict);
        QCOMPARE(int(answerKeyVerdict(typed, current)), verdict);
    }
};

QTEST_APPLESS_MAIN(BenchRulesTest)
#include "test_experiment_rules.moc"
