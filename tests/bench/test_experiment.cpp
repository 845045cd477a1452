// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"
#include "support/modal_watcher.h"
#include "support/thread_starters.h"

#include "lab/experiment_rules.h"
#include "readouts/readout_painting.h"

#include <QClipboard>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {
constexpr int kGrabX = 8;
constexpr int kKnobRow = 428;

// The ways «вкл» can fail, each shown in its own words.
enum class Failure { SilentDevice, NoThreadForTheTone };
} // namespace
Q_DECLARE_METATYPE(Failure)

class ExperimentTest : public LabWindowTest {
    Q_OBJECT
public:
    ExperimentTest() : LabWindowTest(Start::OnExperimentPage) {}

protected:
    // The maxima's places and the level meter's noise, the same on every run.
    void afterWindow() override { fixture->lab().random.seedWith(20261222); }

private slots:
    // Frequency steps ---------------------------------------------------------

    void stepUpPlacesFirstMaximumLow()
    {
        for (std::uint32_t seed = 1; seed <= 60; ++seed) {
            fixture->lab().random.seedWith(seed);
            fixture->lab().experiment.frequency = 400;
            control<QPushButton>(window, "Button12")->click();
            QCOMPARE(fixture->lab().experiment.frequency, 450);
            QVERIFY(fixture->lab().experiment.firstMax >= 260 && fixture->lab().experiment.firstMax <= 279);
            QCOMPARE(fixture->lab().experiment.secondMax - fixture->lab().experiment.firstMax, 367);
            QCOMPARE(fixture->lab().rightChannel.frequency.load(), 450);
            QCOMPARE(control<QLabel>(window, "Lbl_ton")->text(), QStringLiteral("450 Гц"));
        }
    }

    void stepDownPlacesFirstMaximumHigh()
    {
        QSet<int> seen;
        for (std::uint32_t seed = 1; seed <= 200; ++seed) {
            fixture->lab().random.seedWith(seed);
            fixture->lab().experiment.frequency = 450;
            control<QPushButton>(window, "Button11")->click();
            QCOMPARE(fixture->lab().experiment.frequency, 400);
            QVERIFY(fixture->lab().experiment.firstMax >= 280 && fixture->lab().experiment.firstMax <= 329);
            QCOMPARE(fixture->lab().experiment.secondMax - fixture->lab().experiment.firstMax, 412);
            QCOMPARE(control<QLabel>(window, "Lbl_ton")->text(), QStringLiteral("400 Гц"));
            seen.insert(fixture->lab().experiment.firstMax);
        }
        QVERIFY2(seen.contains(280) && seen.contains(329), "both ends of 280..329 are reachable");
    }

    void stepAtTheEndsChangesNothingButRedraws_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<bool>("up");
        QTest::newRow("<< at 400 Hz") << 400 << false;
        QTest::newRow(">> at 1400 Hz") << 1400 << true;
    }
    void stepAtTheEndsChangesNothingButRedraws()
    {
        QFETCH(int, frequency);
        QFETCH(bool, up);
        fixture->lab().experiment.frequency = frequency;
        control<QLabel>(window, "Lbl_ton")->setText(frequencyText(frequency));
        fixture->lab().experiment.firstMax = 301;
        fixture->lab().experiment.secondMax = 555;
        fixture->lab().experiment.generatorOn = true;
        QVERIFY(!control<PictureControl>(window, "Img_graf")->hasPicture());
        control<QPushButton>(window, up ? "Button12" : "Button11")->click();
        QCOMPARE(fixture->lab().experiment.frequency, frequency);
        QCOMPARE(fixture->lab().experiment.firstMax, 301);
        QCOMPARE(fixture->lab().experiment.secondMax, 555);
        QCOMPARE(control<QLabel>(window, "Lbl_ton")->text(), frequencyText(frequency));
        QVERIFY(control<PictureControl>(window, "Img_graf")->hasPicture());
    }

    void frequencyStepWithGeneratorOffDrawsNothing()
    {
        control<QPushButton>(window, "Button12")->click();
        QVERIFY(!control<PictureControl>(window, "Img_graf")->hasPicture());
    }

    // Level -------------------------------------------------------------------

    void levelLimits_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("after");
        QTest::newRow("800 and <<") << 800 << false << 800;
        QTest::newRow("8000 and >>") << 8000 << true << 8100;
        QTest::newRow("8100 and >>") << 8100 << true << 8100;
        QTest::newRow("8100 and <<") << 8100 << false << 8000;
    }
    void levelLimits()
    {
        QFETCH(int, level);
        QFETCH(bool, up);
        QFETCH(int, after);
        fixture->lab().experiment.baseLevel = level;
        fixture->lab().experiment.extraLevel = 4000;
        control<QPushButton>(window, up ? "Button10" : "Button9")->click();
        QCOMPARE(fixture->lab().experiment.baseLevel, after);
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), QString::number(after));
        // The level buttons send the generator's level alone.
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), after);
        QVERIFY(control<PictureControl>(window, "Img_ur")->hasPicture());
    }

    // Switching on and off ----------------------------------------------------

    void switchingOnStartsOneWorker()
    {
        QPushButton *generatorSwitch = control<QPushButton>(window, "Button8");
        fixture->lab().experiment.frequency = 650;
        fixture->lab().experiment.baseLevel = 1300;
        fixture->lab().leftChannel.set(1, 999, 999, 3.0);
        fixture->lab().rightChannel.clock = 7.0;
        generatorSwitch->click();
        QCOMPARE(generatorSwitch->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->lab().experiment.generatorOn);
        QVERIFY(fixture->waitForSoundDevice());
        QVERIFY(fixture->lab().toneWorker);
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
        QCOMPARE(fixture->lab().leftChannel.kind.load(), 0);
        QCOMPARE(fixture->lab().leftChannel.frequency.load(), 0);
        QCOMPARE(fixture->lab().leftChannel.amplitude.load(), 0);
        QCOMPARE(fixture->lab().rightChannel.kind.load(), 1);
        QCOMPARE(fixture->lab().rightChannel.frequency.load(), 650);
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), 1300);
        QVERIFY(control<PictureControl>(window, "Img_graf")->hasPicture());
        QVERIFY(control<PictureControl>(window, "Img_ur")->hasPicture());

        generatorSwitch->click();
        QCOMPARE(generatorSwitch->text(), QStringLiteral("вкл"));
        QVERIFY(!fixture->lab().experiment.generatorOn);
        // Told to stop, not waited for; the object stays until the next switch-on.
        QVERIFY(fixture->lab().toneWorker);
        QVERIFY(fixture->lab().toneWorker->stopRequested());
        QTRY_VERIFY_WITH_TIMEOUT(fixture->lab().toneWorker->finished(), 5000);
    }

    void quickOffAndOnGivesOneWorkerAtATime()
    {
        QPushButton *generatorSwitch = control<QPushButton>(window, "Button8");
        // Off as soon as the answer lets the switch go: the worker is still starting.
        for (int round = 0; round < 20; ++round) {
            generatorSwitch->click();
            QVERIFY(fixture->waitForSoundDevice());
            generatorSwitch->click();
        }
        const int opensBefore = fixture->waveOut.openCount();
        generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.openCount() == opensBefore + 1, 5000);
        QCOMPARE(fixture->waveOut.maxOpenDeviceCount(), 1);
        QCOMPARE(fixture->waveOut.openDeviceCount(), 1);
        // A restarted worker begins from phase 0 again.
        QCOMPARE(fixture->lab().leftChannel.clock, 0.0);
    }

    // A failed «вкл» is told once an attempt, in a box that Escape or Enter
    // closes, and the lab goes on: the piston still drives the readout, and
    // the generator goes off and on again.
    void aFailedSwitchOnIsToldOnceAnAttempt_data()
    {
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("playsOnTheNextAttempt");
        const QString silent = QStringLiteral("Ошибка аудиоустройства");
        QTest::newRow("the device is silent, Escape")
            << Failure::SilentDevice << int(Qt::Key_Escape) << silent << false;
        QTest::newRow("the device is silent, Enter") << Failure::SilentDevice << int(Qt::Key_Return) << silent << false;
        QTest::newRow("no thread for the tone, Enter")
            << Failure::NoThreadForTheTone << int(Qt::Key_Return)
            << QStringLiteral("Thread creation error: ") + QString::fromLocal8Bit(std::strerror(EAGAIN)) << true;
    }
    void aFailedSwitchOnIsToldOnceAnAttempt()
    {
        QFETCH(Failure, failure);
        QFETCH(int, answer);
        QFETCH(QString, message);
        QFETCH(bool, playsOnTheNextAttempt);
        if (failure == Failure::SilentDevice)
            fixture->waveOut.setQueryAnswer(false);
        else
            fixture->lab().threadStarter = FailingThreadStarter(1);
        ModalWatcher watcher{Qt::Key(answer)};
        QPushButton *generatorSwitch = control<QPushButton>(window, "Button8");
        generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        QCOMPARE(watcher.texts, QStringList{message});
        QCOMPARE(watcher.titles, QStringList{QCoreApplication::applicationName()});
        QCOMPARE(watcher.icons, QList<QMessageBox::Icon>{QMessageBox::NoIcon});
        QCOMPARE(watcher.buttonCounts, QList<qsizetype>{1});
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(generatorSwitch->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->lab().experiment.generatorOn);
        QVERIFY(!fixture->lab().toneWorker);
        QCOMPARE(fixture->waveOut.openCount(), 0);

        // The piston still drives the readout, silently.
        dragKnobTo(window, 290);
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), QStringLiteral("8800"));

        // Off, and on again: the same failure once more, or the tone once threads can be made.
        generatorSwitch->click();
        QCOMPARE(generatorSwitch->text(), QStringLiteral("вкл"));
        generatorSwitch->click();
        QCOMPARE(generatorSwitch->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->waitForSoundDevice());
        QCOMPARE(fixture->waveOut.queryCount(), 2);
        QCOMPARE(bool(fixture->lab().toneWorker), playsOnTheNextAttempt);
        if (playsOnTheNextAttempt)
            QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
        const QStringList told = playsOnTheNextAttempt ? QStringList{message} : QStringList{message, message};
        QCOMPARE(watcher.texts, told);
    }

    // The piston --------------------------------------------------------------

    void readoutsAtTheZones_data()
    {
        QTest::addColumn<int>("knob");
        QTest::addColumn<QString>("readout");
        QTest::addColumn<int>("bars");
        QTest::newRow("289") << 289 << "8400" << 10;
        QTest::newRow("290") << 290 << "8800" << 11;
        QTest::newRow("291") << 291 << "8400" << 10;
        QTest::newRow("270") << 270 << "800" << 1;
        QTest::newRow("271") << 271 << "1200" << 2;
        QTest::newRow("310") << 310 << "800" << 1;
        QTest::newRow("700") << 700 << "8800" << 11;
        QTest::newRow("720") << 720 << "800" << 1;
    }
    void readoutsAtTheZones()
    {
        QFETCH(int, knob);
        QFETCH(QString, readout);
        QFETCH(int, bars);
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        dragKnobTo(window, knob);
        QCOMPARE(control<PistonKnob>(window, "Img_polz")->x(), knob);
        QCOMPARE(control<PictureControl>(window, "Img_por")->x(), knob - 10);
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), readout);
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), readout.toInt());
        QCOMPARE(countBars(), bars);
    }

    void draggingStopsAtBothEnds()
    {
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        QWidget *knob = control(window, "Img_polz");
        QWidget *piston = control(window, "Img_por");
        dragKnobTo(window, 900);
        QCOMPARE(knob->x(), 750);
        QCOMPARE(piston->x(), 740);
        dragKnobTo(window, -100);
        QCOMPARE(knob->x(), 250);
        QCOMPARE(piston->x(), 240);
        QCOMPARE(knob->y(), 420);
        QCOMPARE(piston->y(), 336);
    }

    void withTheGeneratorOffOnlyThePistonMoves()
    {
        QLabel *levelReadout = control<QLabel>(window, "Lbl_lev");
        fixture->lab().experiment.extraLevel = 1200;
        levelReadout->setText(QStringLiteral("2000"));
        dragKnobTo(window, 290);
        QCOMPARE(control(window, "Img_por")->x(), 280);
        QCOMPARE(levelReadout->text(), QStringLiteral("2000"));
        QCOMPARE(fixture->lab().experiment.extraLevel, 1200);
        // The amplitude still follows, with the level last worked out.
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), 2000);
        QCOMPARE(countBars(), 0);
    }

    void rightButtonDragEndsOnRelease()
    {
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        PistonKnob *knob = control<PistonKnob>(window, "Img_polz");
        QWindow *system = window->windowHandle();
        QTest::mouseMove(system, onWindow(250 + kGrabX, kKnobRow));
        QTest::mousePress(system, Qt::RightButton, {}, onWindow(250 + kGrabX, kKnobRow));
        QVERIFY(knob->isHeld());
        QTest::mouseMove(system, onWindow(300 + kGrabX, kKnobRow));
        QCOMPARE(knob->x(), 300);
        // Released well away from the knob (above the tube): the drag still ends.
        QTest::mouseMove(system, onWindow(300 + kGrabX, 250));
        QCOMPARE(knob->x(), 300);
        QTest::mouseRelease(system, Qt::RightButton, {}, onWindow(300 + kGrabX, 250));
        QVERIFY(!knob->isHeld());
        // Moving over the knob with no button held leaves it where it is.
        QTest::mouseMove(system, onWindow(300 + 14, kKnobRow));
        QTest::mouseMove(system, onWindow(300 + 2, kKnobRow));
        QCOMPARE(knob->x(), 300);
    }

    // The answer panel ----------------------------------------------------------

    void pointBecomesCommaAndOnlyOneIsKept()
    {
        QLineEdit *field = control<QLineEdit>(window, "Ed_a");
        field->clear();
        QTest::keyClicks(field, QStringLiteral("1.5"));
        QCOMPARE(field->text(), QStringLiteral("1,5"));
        QTest::keyClicks(field, QStringLiteral(".,7"));
        QCOMPARE(field->text(), QStringLiteral("1,57"));
    }

    void fullySelectedTextStillRefusesASecondComma()
    {
        QLineEdit *field = control<QLineEdit>(window, "Ed_b");
        field->setText(QStringLiteral("3,2"));
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Comma);
        QCOMPARE(field->text(), QStringLiteral("3,2"));
        QTest::keyClick(field, Qt::Key_4);
        QCOMPARE(field->text(), QStringLiteral("4"));
    }

    void refusedCharacters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("minus") << "-";
        QTest::newRow("latin letters") << "abc";
        QTest::newRow("cyrillic letters") << "см";
        QTest::newRow("space") << " ";
        QTest::newRow("plus and e") << "+e";
    }
    void refusedCharacters()
    {
        QFETCH(QString, typed);
        for (QLineEdit *field : answerFields()) {
            field->setText(QStringLiteral("12"));
            field->setCursorPosition(1);
            typeText(field, typed);
            QCOMPARE(field->text(), QStringLiteral("12"));
        }
    }

    void editingKeysStillWork()
    {
        QLineEdit *field = control<QLineEdit>(window, "Ed_v");
        field->setText(QStringLiteral("123"));
        field->setCursorPosition(3);
        for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Home, Qt::Key_Delete, Qt::Key_End, Qt::Key_9})
            QTest::keyClick(field, key);
        QCOMPARE(field->text(), QStringLiteral("29"));
    }

    void clipboardShortcutsDoNothingButPasteIsUnfiltered()
    {
        QApplication::clipboard()->setText(QStringLiteral("abc"));
        QLineEdit *field = control<QLineEdit>(window, "Ed_a");
        field->setText(QStringLiteral("7"));
        field->selectAll();
        for (Qt::Key key : {Qt::Key_C, Qt::Key_X, Qt::Key_V})
            QTest::keyClick(field, key, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("7"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("abc"));
        field->setCursorPosition(1);
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(field->text(), QStringLiteral("7abc"));
    }

    void checkWritesTheReference_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::newRow("comma locale") << "ru_RU";
        QTest::newRow("point locale") << "C";
        QTest::newRow("the system's locale") << "";
    }
    void checkWritesTheReference()
    {
        QFETCH(QString, locale);
        const QLocale chosen = locale.isEmpty() ? QLocale::system() : QLocale(locale);
        QLocale::setDefault(chosen);
        const auto restore = qScopeGuard([] { QLocale::setDefault(QLocale::system()); });
        QLineEdit *referenceField = control<QLineEdit>(window, "Ed_o");
        const char *expected[] = {"82,50", "73,33", "66,00", "60,00", "55,00", "50,77", "47,14",
                                  "44,00", "41,25", "38,82", "36,67", "34,74", "33,00", "31,43",
                                  "30,00", "28,70", "27,50", "26,40", "25,38", "24,44", "23,57"};
        for (int step = 0; step < 21; ++step) {
            QCOMPARE(fixture->lab().experiment.frequency, 400 + 50 * step);
            referenceField->setText(QStringLiteral("99"));
            control<QPushButton>(window, "Button6")->click();
            QString text = QString::fromLatin1(expected[step]);
            text.replace(QLatin1Char(','), chosen.decimalPoint());
            QCOMPARE(referenceField->text(), text);
            control<QPushButton>(window, "Button12")->click();
        }
    }

    void resetClearsTheFieldsAndReturnsThePiston()
    {
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        dragKnobTo(window, 290);
        for (QLineEdit *field : answerFields())
            field->setText(QStringLiteral("5"));
        control<QPushButton>(window, "Button7")->click();
        for (QLineEdit *field : answerFields())
            QCOMPARE(field->text(), QString());
        QCOMPARE(control(window, "Img_polz")->pos(), QPoint(250, 420));
        QCOMPARE(control(window, "Img_por")->pos(), QPoint(240, 336));
        // Nothing else is touched until the next move.
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), QStringLiteral("8800"));
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), 8800);
        QVERIFY(fixture->lab().experiment.generatorOn);
        control<QPushButton>(window, "Button6")->click();
        QCOMPARE(control<QLineEdit>(window, "Ed_o")->text(), referenceWavelengthText(400, QLocale()));
        for (QLineEdit *field : answerFields().first(3))
            QCOMPARE(field->text(), QString());
    }

private:
    // Bench point to a point of the window, where the system's events arrive.
    static QPoint onWindow(int benchX, int benchY) { return {benchX + 8, benchY + 8}; }

    // The first and second maximum, the wavelength, the reference.
    QList<QLineEdit *> answerFields() const
    {
        return {control<QLineEdit>(window, "Ed_a"), control<QLineEdit>(window, "Ed_b"),
                control<QLineEdit>(window, "Ed_v"), control<QLineEdit>(window, "Ed_o")};
    }

    static void typeText(QWidget *field, const QString &text)
    {
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(field, &release);
        }
    }

    int countBars() const
    {
        const QImage meter = control<PictureControl>(window, "Img_ur")->picture().toImage();
        int bars = 0;
        for (int i = 0; i < 24 && 92 - 4 * i >= 0; ++i)
            if (meter.pixelColor(30, 92 - 4 * i) != kScreenBackground)
                ++bars;
        return bars;
    }
};

QTEST_MAIN(ExperimentTest)
#include "test_experiment.moc"
