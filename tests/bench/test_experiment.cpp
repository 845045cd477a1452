#include "support/form_fixture.h"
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
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <cerrno>
#include <cstring>

namespace {
constexpr int kGrabX = 8;
constexpr int kKnobRow = 428;
}

class ExperimentTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useFixedStyle(); }
    void init()
    {
        fixture = std::make_unique<FormFixture>();
        QVERIFY(fixture->createShown(true));
        form = fixture->form.get();
        fixture->lab().random.seedWith(20261222);
    }
    void cleanup()
    {
        fixture.reset();
        QLocale::setDefault(QLocale::system());
    }

    // Frequency steps ---------------------------------------------------------

    void stepUpPlacesFirstMaximumLow()
    {
        for (std::uint32_t seed = 1; seed <= 60; ++seed) {
            fixture->lab().random.seedWith(seed);
            fixture->lab().experiment.frequency = 400;
            form->experimentPage->generator->frequencyUp->click();
            QCOMPARE(fixture->lab().experiment.frequency, 450);
            QVERIFY(fixture->lab().experiment.firstMax >= 260 && fixture->lab().experiment.firstMax <= 279);
            QCOMPARE(fixture->lab().experiment.secondMax - fixture->lab().experiment.firstMax, 367);
            QCOMPARE(fixture->lab().rightChannel.frequency.load(), 450);
            QCOMPARE(form->experimentPage->generator->frequencyReadout->text(), QStringLiteral("450 Гц"));
        }
    }

    void stepDownPlacesFirstMaximumHigh()
    {
        QSet<int> seen;
        for (std::uint32_t seed = 1; seed <= 200; ++seed) {
            fixture->lab().random.seedWith(seed);
            fixture->lab().experiment.frequency = 450;
            form->experimentPage->generator->frequencyDown->click();
            QCOMPARE(fixture->lab().experiment.frequency, 400);
            QVERIFY(fixture->lab().experiment.firstMax >= 280 && fixture->lab().experiment.firstMax <= 329);
            QCOMPARE(fixture->lab().experiment.secondMax - fixture->lab().experiment.firstMax, 412);
            QCOMPARE(form->experimentPage->generator->frequencyReadout->text(), QStringLiteral("400 Гц"));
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
        form->experimentPage->generator->frequencyReadout->setText(frequencyText(frequency));
        fixture->lab().experiment.firstMax = 301;
        fixture->lab().experiment.secondMax = 555;
        fixture->lab().experiment.generatorOn = true;
        QVERIFY(!form->experimentPage->generator->waveformScreen->hasPicture());
        (up ? form->experimentPage->generator->frequencyUp : form->experimentPage->generator->frequencyDown)->click();
        QCOMPARE(fixture->lab().experiment.frequency, frequency);
        QCOMPARE(fixture->lab().experiment.firstMax, 301);
        QCOMPARE(fixture->lab().experiment.secondMax, 555);
        QCOMPARE(form->experimentPage->generator->frequencyReadout->text(), frequencyText(frequency));
        QVERIFY(form->experimentPage->generator->waveformScreen->hasPicture());
    }

    void frequencyStepWithGeneratorOffDrawsNothing()
    {
        form->experimentPage->generator->frequencyUp->click();
        QVERIFY(!form->experimentPage->generator->waveformScreen->hasPicture());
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
        (up ? form->experimentPage->generator->levelUp : form->experimentPage->generator->levelDown)->click();
        QCOMPARE(fixture->lab().experiment.baseLevel, after);
        QCOMPARE(form->experimentPage->generator->levelReadout->text(), QString::number(after));
        // The level buttons send the generator's level alone.
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), after);
        QVERIFY(form->experimentPage->generator->levelMeter->hasPicture());
    }

    // Switching on and off ----------------------------------------------------

    void switchingOnStartsOneWorker()
    {
        fixture->lab().experiment.frequency = 650;
        fixture->lab().experiment.baseLevel = 1300;
        fixture->lab().leftChannel.set(1, 999, 999, 3.0);
        fixture->lab().rightChannel.clock = 7.0;
        form->experimentPage->generator->generatorSwitch->click();
        QCOMPARE(form->experimentPage->generator->generatorSwitch->text(), QStringLiteral("выкл"));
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
        QVERIFY(form->experimentPage->generator->waveformScreen->hasPicture());
        QVERIFY(form->experimentPage->generator->levelMeter->hasPicture());

        form->experimentPage->generator->generatorSwitch->click();
        QCOMPARE(form->experimentPage->generator->generatorSwitch->text(), QStringLiteral("вкл"));
        QVERIFY(!fixture->lab().experiment.generatorOn);
        // Told to stop, not waited for; the object stays until the next switch-on.
        QVERIFY(fixture->lab().toneWorker);
        QVERIFY(fixture->lab().toneWorker->stopRequested());
        QTRY_VERIFY_WITH_TIMEOUT(fixture->lab().toneWorker->finished(), 5000);
    }

    void quickOffAndOnGivesOneWorkerAtATime()
    {
        // Off as soon as the answer lets the switch go: the worker is still starting.
        for (int round = 0; round < 20; ++round) {
            form->experimentPage->generator->generatorSwitch->click();
            QVERIFY(fixture->waitForSoundDevice());
            form->experimentPage->generator->generatorSwitch->click();
        }
        const int opensBefore = fixture->waveOut.openCount();
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.openCount() == opensBefore + 1, 5000);
        QCOMPARE(fixture->waveOut.maxOpenDeviceCount(), 1);
        QCOMPARE(fixture->waveOut.openDeviceCount(), 1);
        // A restarted worker begins from phase 0 again.
        QCOMPARE(fixture->lab().leftChannel.clock, 0.0);
    }

    void noSoundDeviceShowsTheMessageOncePerAttempt()
    {
        fixture->waveOut.setQueryAnswer(false);
        ModalWatcher watcher(Qt::Key_Escape);
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        QCOMPARE(watcher.texts, QStringList{QStringLiteral("Ошибка аудиоустройства")});
        QCOMPARE(watcher.titles, QStringList{QCoreApplication::applicationName()});
        QCOMPARE(watcher.icons, QList<QMessageBox::Icon>{QMessageBox::NoIcon});
        QCOMPARE(watcher.buttonCounts, QList<qsizetype>{1});
        QCOMPARE(form->experimentPage->generator->generatorSwitch->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->lab().experiment.generatorOn);
        QVERIFY(!fixture->lab().toneWorker);
        QCOMPARE(fixture->waveOut.openCount(), 0);

        // The piston still drives the readout, silently.
        dragKnobTo(290);
        QCOMPARE(form->experimentPage->generator->levelReadout->text(), QStringLiteral("8800"));

        form->experimentPage->generator->generatorSwitch->click();
        QCOMPARE(form->experimentPage->generator->generatorSwitch->text(), QStringLiteral("вкл"));
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        QCOMPARE(watcher.texts.size(), 2);
        QCOMPARE(fixture->waveOut.queryCount(), 2);
    }

    void threadCreationFailureIsShownAndTheLabGoesOn()
    {
        fixture->lab().threadStarter = FailingThreadStarter(1);
        ModalWatcher watcher(Qt::Key_Return);
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        const QString expected =
            QStringLiteral("Thread creation error: ") + QString::fromLocal8Bit(std::strerror(EAGAIN));
        QCOMPARE(watcher.texts, QStringList{expected});
        QCOMPARE(watcher.titles, QStringList{QCoreApplication::applicationName()});
        QCOMPARE(watcher.icons, QList<QMessageBox::Icon>{QMessageBox::NoIcon});
        QCOMPARE(watcher.buttonCounts, QList<qsizetype>{1});
        QCOMPARE(form->experimentPage->generator->generatorSwitch->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->lab().experiment.generatorOn);
        QVERIFY(!fixture->lab().toneWorker);
        QCOMPARE(fixture->waveOut.openCount(), 0);

        dragKnobTo(290);
        QCOMPARE(form->experimentPage->generator->levelReadout->text(), QStringLiteral("8800"));

        // Off, and on again once threads can be made.
        form->experimentPage->generator->generatorSwitch->click();
        form->experimentPage->generator->generatorSwitch->click();
        QCOMPARE(form->experimentPage->generator->generatorSwitch->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->waitForSoundDevice());
        QVERIFY(fixture->lab().toneWorker);
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
        QCOMPARE(watcher.texts.size(), 1);
    }

    void enterClosesTheMessageToo()
    {
        fixture->waveOut.setQueryAnswer(false);
        ModalWatcher watcher(Qt::Key_Return);
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        QCOMPARE(watcher.texts.size(), 1);
        QVERIFY(!QApplication::activeModalWidget());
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
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        dragKnobTo(knob);
        QCOMPARE(form->experimentPage->track->knob->x(), knob);
        QCOMPARE(form->experimentPage->track->piston->x(), knob - 10);
        QCOMPARE(form->experimentPage->generator->levelReadout->text(), readout);
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), readout.toInt());
        QCOMPARE(countBars(), bars);
    }

    void draggingStopsAtBothEnds()
    {
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        dragKnobTo(900);
        QCOMPARE(form->experimentPage->track->knob->x(), 750);
        QCOMPARE(form->experimentPage->track->piston->x(), 740);
        dragKnobTo(-100);
        QCOMPARE(form->experimentPage->track->knob->x(), 250);
        QCOMPARE(form->experimentPage->track->piston->x(), 240);
        QCOMPARE(form->experimentPage->track->knob->y(), 420);
        QCOMPARE(form->experimentPage->track->piston->y(), 336);
    }

    void withTheGeneratorOffOnlyThePistonMoves()
    {
        fixture->lab().experiment.extraLevel = 1200;
        form->experimentPage->generator->levelReadout->setText(QStringLiteral("2000"));
        dragKnobTo(290);
        QCOMPARE(form->experimentPage->track->piston->x(), 280);
        QCOMPARE(form->experimentPage->generator->levelReadout->text(), QStringLiteral("2000"));
        QCOMPARE(fixture->lab().experiment.extraLevel, 1200);
        // The amplitude still follows, with the level last worked out.
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), 2000);
        QCOMPARE(countBars(), 0);
    }

    void rightButtonDragEndsOnRelease()
    {
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        QWindow *window = form->windowHandle();
        QTest::mouseMove(window, onWindow(250 + kGrabX, kKnobRow));
        QTest::mousePress(window, Qt::RightButton, {}, onWindow(250 + kGrabX, kKnobRow));
        QVERIFY(fixture->lab().experiment.dragging);
        QTest::mouseMove(window, onWindow(300 + kGrabX, kKnobRow));
        QCOMPARE(form->experimentPage->track->knob->x(), 300);
        // Released well away from the knob (above the tube): the drag still ends.
        QTest::mouseMove(window, onWindow(300 + kGrabX, 250));
        QCOMPARE(form->experimentPage->track->knob->x(), 300);
        QTest::mouseRelease(window, Qt::RightButton, {}, onWindow(300 + kGrabX, 250));
        QVERIFY(!fixture->lab().experiment.dragging);
        // Moving over the knob with no button held leaves it where it is.
        QTest::mouseMove(window, onWindow(300 + 14, kKnobRow));
        QTest::mouseMove(window, onWindow(300 + 2, kKnobRow));
        QCOMPARE(form->experimentPage->track->knob->x(), 300);
    }

    // The answer panel ----------------------------------------------------------

    void pointBecomesCommaAndOnlyOneIsKept()
    {
        form->experimentPage->answerPanel->firstMaxField->clear();
        QTest::keyClicks(form->experimentPage->answerPanel->firstMaxField, QStringLiteral("1.5"));
        QCOMPARE(form->experimentPage->answerPanel->firstMaxField->text(), QStringLiteral("1,5"));
        QTest::keyClicks(form->experimentPage->answerPanel->firstMaxField, QStringLiteral(".,7"));
        QCOMPARE(form->experimentPage->answerPanel->firstMaxField->text(), QStringLiteral("1,57"));
    }

    void fullySelectedTextStillRefusesASecondComma()
    {
        form->experimentPage->answerPanel->secondMaxField->setText(QStringLiteral("3,2"));
        form->experimentPage->answerPanel->secondMaxField->selectAll();
        QTest::keyClick(form->experimentPage->answerPanel->secondMaxField, Qt::Key_Comma);
        QCOMPARE(form->experimentPage->answerPanel->secondMaxField->text(), QStringLiteral("3,2"));
        QTest::keyClick(form->experimentPage->answerPanel->secondMaxField, Qt::Key_4);
        QCOMPARE(form->experimentPage->answerPanel->secondMaxField->text(), QStringLiteral("4"));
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
        for (QLineEdit *field :
             {form->experimentPage->answerPanel->firstMaxField, form->experimentPage->answerPanel->secondMaxField,
              form->experimentPage->answerPanel->wavelengthField, form->experimentPage->answerPanel->referenceField}) {
            field->setText(QStringLiteral("12"));
            field->setCursorPosition(1);
            typeText(field, typed);
            QCOMPARE(field->text(), QStringLiteral("12"));
        }
    }

    void editingKeysStillWork()
    {
        form->experimentPage->answerPanel->wavelengthField->setText(QStringLiteral("123"));
        form->experimentPage->answerPanel->wavelengthField->setCursorPosition(3);
        QTest::keyClick(form->experimentPage->answerPanel->wavelengthField, Qt::Key_Backspace);
        QTest::keyClick(form->experimentPage->answerPanel->wavelengthField, Qt::Key_Home);
        QTest::keyClick(form->experimentPage->answerPanel->wavelengthField, Qt::Key_Delete);
        QTest::keyClick(form->experimentPage->answerPanel->wavelengthField, Qt::Key_End);
        QTest::keyClick(form->experimentPage->answerPanel->wavelengthField, Qt::Key_9);
        QCOMPARE(form->experimentPage->answerPanel->wavelengthField->text(), QStringLiteral("29"));
    }

    void clipboardShortcutsDoNothingButPasteIsUnfiltered()
    {
        QApplication::clipboard()->setText(QStringLiteral("abc"));
        form->experimentPage->answerPanel->firstMaxField->setText(QStringLiteral("7"));
        form->experimentPage->answerPanel->firstMaxField->selectAll();
        QTest::keyClick(form->experimentPage->answerPanel->firstMaxField, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(form->experimentPage->answerPanel->firstMaxField, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(form->experimentPage->answerPanel->firstMaxField, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->experimentPage->answerPanel->firstMaxField->text(), QStringLiteral("7"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("abc"));
        form->experimentPage->answerPanel->firstMaxField->setCursorPosition(1);
        QTest::keyClick(form->experimentPage->answerPanel->firstMaxField, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(form->experimentPage->answerPanel->firstMaxField->text(), QStringLiteral("7abc"));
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
        const char *expected[] = {"82,50", "73,33", "66,00", "60,00", "55,00", "50,77", "47,14",
                                  "44,00", "41,25", "38,82", "36,67", "34,74", "33,00", "31,43",
                                  "30,00", "28,70", "27,50", "26,40", "25,38", "24,44", "23,57"};
        for (int step = 0; step < 21; ++step) {
            QCOMPARE(fixture->lab().experiment.frequency, 400 + 50 * step);
            form->experimentPage->answerPanel->referenceField->setText(QStringLiteral("99"));
            form->experimentPage->answerPanel->checkButton->click();
            QString text = QString::fromLatin1(expected[step]);
            text.replace(QLatin1Char(','), chosen.decimalPoint());
            QCOMPARE(form->experimentPage->answerPanel->referenceField->text(), text);
            form->experimentPage->generator->frequencyUp->click();
        }
    }

    void resetClearsTheFieldsAndReturnsThePiston()
    {
        form->experimentPage->generator->generatorSwitch->click();
        QVERIFY(fixture->waitForSoundDevice());
        dragKnobTo(290);
        for (QLineEdit *field :
             {form->experimentPage->answerPanel->firstMaxField, form->experimentPage->answerPanel->secondMaxField,
              form->experimentPage->answerPanel->wavelengthField, form->experimentPage->answerPanel->referenceField})
            field->setText(QStringLiteral("5"));
        form->experimentPage->answerPanel->resetButton->click();
        for (QLineEdit *field :
             {form->experimentPage->answerPanel->firstMaxField, form->experimentPage->answerPanel->secondMaxField,
              form->experimentPage->answerPanel->wavelengthField, form->experimentPage->answerPanel->referenceField})
            QCOMPARE(field->text(), QString());
        QCOMPARE(form->experimentPage->track->knob->pos(), QPoint(250, 420));
        QCOMPARE(form->experimentPage->track->piston->pos(), QPoint(240, 336));
        // Nothing else is touched until the next move.
        QCOMPARE(form->experimentPage->generator->levelReadout->text(), QStringLiteral("8800"));
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), 8800);
        QVERIFY(fixture->lab().experiment.generatorOn);
        form->experimentPage->answerPanel->checkButton->click();
        QCOMPARE(form->experimentPage->answerPanel->referenceField->text(), referenceWavelengthText(400, QLocale()));
        for (QLineEdit *field :
             {form->experimentPage->answerPanel->firstMaxField, form->experimentPage->answerPanel->secondMaxField,
              form->experimentPage->answerPanel->wavelengthField})
            QCOMPARE(field->text(), QString());
    }

private:
    // Bench point to a point of the window, where the system's events arrive.
    static QPoint onWindow(int benchX, int benchY) { return {benchX + 8, benchY + 8}; }

    // Presses on the knob, moves the pointer along the track to put the knob's
    // left edge at target, and releases, all through the window as a real
    // pointer would, so Qt's mouse grab applies.
    void dragKnobTo(int target, Qt::MouseButton button = Qt::LeftButton)
    {
        QWindow *window = form->windowHandle();
        const int start = form->experimentPage->track->knob->x();
        QTest::mouseMove(window, onWindow(start + kGrabX, kKnobRow));
        QTest::mousePress(window, button, {}, onWindow(start + kGrabX, kKnobRow));
        const int step = target > start ? 7 : -7;
        for (int x = start; (step > 0 ? x < target : x > target); x += step)
            QTest::mouseMove(window, onWindow(x + kGrabX, kKnobRow));
        QTest::mouseMove(window, onWindow(target + kGrabX, kKnobRow));
        QTest::mouseRelease(window, button, {}, onWindow(target + kGrabX, kKnobRow));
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
        const QImage meter = form->experimentPage->generator->levelMeter->picture().toImage();
        int bars = 0;
        for (int i = 0; i < 24 && 92 - 4 * i >= 0; ++i)
            if (meter.pixelColor(30, 92 - 4 * i) != kScreenBackground)
                ++bars;
        return bars;
    }

    std::unique_ptr<FormFixture> fixture;
    LabWindow *form = nullptr;
};

QTEST_MAIN(ExperimentTest)
#include "test_experiment.moc"
