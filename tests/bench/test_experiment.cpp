#include "support/form_fixture.h"
#include "support/modal_watcher.h"

#include "lab/bench_rules.h"
#include "screens/screen_painting.h"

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
        fixture->lab().Random.Seed(20261222);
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
            fixture->lab().Random.Seed(seed);
            fixture->lab().Experiment.Frequency = 400;
            form->P3->generator->Button12->click();
            QCOMPARE(fixture->lab().Experiment.Frequency, 450);
            QVERIFY(fixture->lab().Experiment.FirstMax >= 260 && fixture->lab().Experiment.FirstMax <= 279);
            QCOMPARE(fixture->lab().Experiment.SecondMax - fixture->lab().Experiment.FirstMax, 367);
            QCOMPARE(fixture->lab().Channel2.Frequency.load(), 450);
            QCOMPARE(form->P3->generator->Lbl_ton->text(), QStringLiteral("450 Гц"));
        }
    }

    void stepDownPlacesFirstMaximumHigh()
    {
        QSet<int> seen;
        for (std::uint32_t seed = 1; seed <= 200; ++seed) {
            fixture->lab().Random.Seed(seed);
            fixture->lab().Experiment.Frequency = 450;
            form->P3->generator->Button11->click();
            QCOMPARE(fixture->lab().Experiment.Frequency, 400);
            QVERIFY(fixture->lab().Experiment.FirstMax >= 280 && fixture->lab().Experiment.FirstMax <= 329);
            QCOMPARE(fixture->lab().Experiment.SecondMax - fixture->lab().Experiment.FirstMax, 412);
            QCOMPARE(form->P3->generator->Lbl_ton->text(), QStringLiteral("400 Гц"));
            seen.insert(fixture->lab().Experiment.FirstMax);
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
        fixture->lab().Experiment.Frequency = frequency;
        form->P3->generator->Lbl_ton->setText(frequencyText(frequency));
        fixture->lab().Experiment.FirstMax = 301;
        fixture->lab().Experiment.SecondMax = 555;
        fixture->lab().Experiment.GeneratorOn = 1;
        QVERIFY(!form->P3->generator->Img_graf->hasPicture());
        (up ? form->P3->generator->Button12 : form->P3->generator->Button11)->click();
        QCOMPARE(fixture->lab().Experiment.Frequency, frequency);
        QCOMPARE(fixture->lab().Experiment.FirstMax, 301);
        QCOMPARE(fixture->lab().Experiment.SecondMax, 555);
        QCOMPARE(form->P3->generator->Lbl_ton->text(), frequencyText(frequency));
        QVERIFY(form->P3->generator->Img_graf->hasPicture());
    }

    void frequencyStepWithGeneratorOffDrawsNothing()
    {
        form->P3->generator->Button12->click();
        QVERIFY(!form->P3->generator->Img_graf->hasPicture());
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
        fixture->lab().Experiment.BaseLevel = level;
        fixture->lab().Experiment.ExtraLevel = 4000;
        (up ? form->P3->generator->Button10 : form->P3->generator->Button9)->click();
        QCOMPARE(fixture->lab().Experiment.BaseLevel, after);
        QCOMPARE(form->P3->generator->Lbl_lev->text(), QString::number(after));
        // The level buttons send the generator's level alone.
        QCOMPARE(fixture->lab().Channel2.Amplitude.load(), after);
        QVERIFY(form->P3->generator->Img_ur->hasPicture());
    }

    // Switching on and off ----------------------------------------------------

    void switchingOnStartsOneWorker()
    {
        fixture->lab().Experiment.Frequency = 650;
        fixture->lab().Experiment.BaseLevel = 1300;
        fixture->lab().Channel1.set(1, 999, 999, 3.0);
        fixture->lab().Channel2.Time = 7.0;
        form->P3->generator->Button8->click();
        QCOMPARE(form->P3->generator->Button8->text(), QStringLiteral("выкл"));
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 1);
        QVERIFY(fixture->lab().ToneThread);
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
        QCOMPARE(fixture->lab().Channel1.Kind.load(), 0);
        QCOMPARE(fixture->lab().Channel1.Frequency.load(), 0);
        QCOMPARE(fixture->lab().Channel1.Amplitude.load(), 0);
        QCOMPARE(fixture->lab().Channel2.Kind.load(), 1);
        QCOMPARE(fixture->lab().Channel2.Frequency.load(), 650);
        QCOMPARE(fixture->lab().Channel2.Amplitude.load(), 1300);
        QVERIFY(form->P3->generator->Img_graf->hasPicture());
        QVERIFY(form->P3->generator->Img_ur->hasPicture());

        form->P3->generator->Button8->click();
        QCOMPARE(form->P3->generator->Button8->text(), QStringLiteral("вкл"));
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 0);
        // Told to stop, not waited for; the object stays until the next switch-on.
        QVERIFY(fixture->lab().ToneThread);
        QVERIFY(fixture->lab().ToneThread->Terminated());
        QTRY_VERIFY_WITH_TIMEOUT(fixture->lab().ToneThread->Finished(), 5000);
    }

    void quickOffAndOnGivesOneWorkerAtATime()
    {
        for (int round = 0; round < 20; ++round) {
            form->P3->generator->Button8->click();
            form->P3->generator->Button8->click();
        }
        const int opensBefore = fixture->waveOut.openCount();
        form->P3->generator->Button8->click();
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.openCount() == opensBefore + 1, 5000);
        QCOMPARE(fixture->waveOut.maxOpenDeviceCount(), 1);
        QCOMPARE(fixture->waveOut.openDeviceCount(), 1);
        // A restarted worker begins from phase 0 again.
        QCOMPARE(fixture->lab().Channel1.Time, 0.0);
    }

    void noSoundDeviceShowsTheMessageOncePerAttempt()
    {
        fixture->waveOut.setQueryAnswer(false);
        ModalWatcher watcher(Qt::Key_Escape);
        form->P3->generator->Button8->click();
        QCOMPARE(watcher.texts, QStringList{QStringLiteral("Ошибка аудиоустройства")});
        QCOMPARE(watcher.titles, QStringList{QCoreApplication::applicationName()});
        QCOMPARE(watcher.icons, QList<QMessageBox::Icon>{QMessageBox::NoIcon});
        QCOMPARE(watcher.buttonCounts, QList<qsizetype>{1});
        QCOMPARE(form->P3->generator->Button8->text(), QStringLiteral("выкл"));
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 1);
        QVERIFY(!fixture->lab().ToneThread);
        QCOMPARE(fixture->waveOut.openCount(), 0);

        // The piston still drives the readout, silently.
        dragKnobTo(290);
        QCOMPARE(form->P3->generator->Lbl_lev->text(), QStringLiteral("8800"));

        form->P3->generator->Button8->click();
        QCOMPARE(form->P3->generator->Button8->text(), QStringLiteral("вкл"));
        form->P3->generator->Button8->click();
        QCOMPARE(watcher.texts.size(), 2);
        QCOMPARE(fixture->waveOut.queryCount(), 2);
    }

    // A slow answer from the sound device doesn't freeze the window: its
    // timers and paints go on, and a click made meanwhile waits its turn.
    void aSlowDeviceQueryLeavesTheWindowAnswering()
    {
        fixture->waveOut.setQueryDelay(std::chrono::milliseconds(400));
        int ticksDuringQuery = 0;
        bool inQuery = false;
        QTimer ticker;
        ticker.setInterval(20);
        connect(&ticker, &QTimer::timeout, [&] {
            if (inQuery)
                ++ticksDuringQuery;
        });
        ticker.start();
        inQuery = true;
        form->P3->generator->Button8Click();
        inQuery = false;
        QVERIFY2(ticksDuringQuery >= 5, qPrintable(QString::number(ticksDuringQuery)));
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 1);
        QVERIFY(fixture->lab().ToneThread);
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
    }

    void threadCreationFailureIsShownAndTheLabGoesOn()
    {
        WorkerThread::FailNextThreadCreations(1);
        ModalWatcher watcher(Qt::Key_Return);
        form->P3->generator->Button8->click();
        WorkerThread::FailNextThreadCreations(0);
        const QString expected =
            QStringLiteral("Thread creation error: ") + QString::fromLocal8Bit(std::strerror(EAGAIN));
        QCOMPARE(watcher.texts, QStringList{expected});
        QCOMPARE(watcher.titles, QStringList{QCoreApplication::applicationName()});
        QCOMPARE(watcher.icons, QList<QMessageBox::Icon>{QMessageBox::NoIcon});
        QCOMPARE(watcher.buttonCounts, QList<qsizetype>{1});
        QCOMPARE(form->P3->generator->Button8->text(), QStringLiteral("выкл"));
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 1);
        QVERIFY(!fixture->lab().ToneThread);
        QCOMPARE(fixture->waveOut.openCount(), 0);

        dragKnobTo(290);
        QCOMPARE(form->P3->generator->Lbl_lev->text(), QStringLiteral("8800"));

        // Off, and on again once threads can be made.
        form->P3->generator->Button8->click();
        form->P3->generator->Button8->click();
        QCOMPARE(form->P3->generator->Button8->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->lab().ToneThread);
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
        QCOMPARE(watcher.texts.size(), 1);
    }

    void enterClosesTheMessageToo()
    {
        fixture->waveOut.setQueryAnswer(false);
        ModalWatcher watcher(Qt::Key_Return);
        form->P3->generator->Button8->click();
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
        form->P3->generator->Button8->click();
        dragKnobTo(knob);
        QCOMPARE(form->P3->track->Img_polz->x(), knob);
        QCOMPARE(form->P3->track->Img_por->x(), knob - 10);
        QCOMPARE(form->P3->generator->Lbl_lev->text(), readout);
        QCOMPARE(fixture->lab().Channel2.Amplitude.load(), readout.toInt());
        QCOMPARE(countBars(), bars);
    }

    void draggingStopsAtBothEnds()
    {
        form->P3->generator->Button8->click();
        dragKnobTo(900);
        QCOMPARE(form->P3->track->Img_polz->x(), 750);
        QCOMPARE(form->P3->track->Img_por->x(), 740);
        dragKnobTo(-100);
        QCOMPARE(form->P3->track->Img_polz->x(), 250);
        QCOMPARE(form->P3->track->Img_por->x(), 240);
        QCOMPARE(form->P3->track->Img_polz->y(), 420);
        QCOMPARE(form->P3->track->Img_por->y(), 336);
    }

    void withTheGeneratorOffOnlyThePistonMoves()
    {
        fixture->lab().Experiment.ExtraLevel = 1200;
        form->P3->generator->Lbl_lev->setText(QStringLiteral("2000"));
        dragKnobTo(290);
        QCOMPARE(form->P3->track->Img_por->x(), 280);
        QCOMPARE(form->P3->generator->Lbl_lev->text(), QStringLiteral("2000"));
        QCOMPARE(fixture->lab().Experiment.ExtraLevel, 1200);
        // The amplitude still follows, with the level last worked out.
        QCOMPARE(fixture->lab().Channel2.Amplitude.load(), 2000);
        QCOMPARE(countBars(), 0);
    }

    void rightButtonDragEndsOnRelease()
    {
        form->P3->generator->Button8->click();
        QWindow *window = form->windowHandle();
        QTest::mouseMove(window, onWindow(250 + kGrabX, kKnobRow));
        QTest::mousePress(window, Qt::RightButton, {}, onWindow(250 + kGrabX, kKnobRow));
        QCOMPARE(fixture->lab().Experiment.Dragging, 1);
        QTest::mouseMove(window, onWindow(300 + kGrabX, kKnobRow));
        QCOMPARE(form->P3->track->Img_polz->x(), 300);
        // Released well away from the knob (above the tube): the drag still ends.
        QTest::mouseMove(window, onWindow(300 + kGrabX, 250));
        QCOMPARE(form->P3->track->Img_polz->x(), 300);
        QTest::mouseRelease(window, Qt::RightButton, {}, onWindow(300 + kGrabX, 250));
        QCOMPARE(fixture->lab().Experiment.Dragging, 0);
        // Moving over the knob with no button held leaves it where it is.
        QTest::mouseMove(window, onWindow(300 + 14, kKnobRow));
        QTest::mouseMove(window, onWindow(300 + 2, kKnobRow));
        QCOMPARE(form->P3->track->Img_polz->x(), 300);
    }

    // The answer panel ----------------------------------------------------------

    void pointBecomesCommaAndOnlyOneIsKept()
    {
        form->P3->GroupBox4->Ed_a->clear();
        QTest::keyClicks(form->P3->GroupBox4->Ed_a, QStringLiteral("1.5"));
        QCOMPARE(form->P3->GroupBox4->Ed_a->text(), QStringLiteral("1,5"));
        QTest::keyClicks(form->P3->GroupBox4->Ed_a, QStringLiteral(".,7"));
        QCOMPARE(form->P3->GroupBox4->Ed_a->text(), QStringLiteral("1,57"));
    }

    void fullySelectedTextStillRefusesASecondComma()
    {
        form->P3->GroupBox4->Ed_b->setText(QStringLiteral("3,2"));
        form->P3->GroupBox4->Ed_b->selectAll();
        QTest::keyClick(form->P3->GroupBox4->Ed_b, Qt::Key_Comma);
        QCOMPARE(form->P3->GroupBox4->Ed_b->text(), QStringLiteral("3,2"));
        QTest::keyClick(form->P3->GroupBox4->Ed_b, Qt::Key_4);
        QCOMPARE(form->P3->GroupBox4->Ed_b->text(), QStringLiteral("4"));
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
        for (QLineEdit *field : {form->P3->GroupBox4->Ed_a, form->P3->GroupBox4->Ed_b, form->P3->GroupBox4->Ed_v, form->P3->GroupBox4->Ed_o}) {
            field->setText(QStringLiteral("12"));
            field->setCursorPosition(1);
            typeText(field, typed);
            QCOMPARE(field->text(), QStringLiteral("12"));
        }
    }

    void editingKeysStillWork()
    {
        form->P3->GroupBox4->Ed_v->setText(QStringLiteral("123"));
        form->P3->GroupBox4->Ed_v->setCursorPosition(3);
        QTest::keyClick(form->P3->GroupBox4->Ed_v, Qt::Key_Backspace);
        QTest::keyClick(form->P3->GroupBox4->Ed_v, Qt::Key_Home);
        QTest::keyClick(form->P3->GroupBox4->Ed_v, Qt::Key_Delete);
        QTest::keyClick(form->P3->GroupBox4->Ed_v, Qt::Key_End);
        QTest::keyClick(form->P3->GroupBox4->Ed_v, Qt::Key_9);
        QCOMPARE(form->P3->GroupBox4->Ed_v->text(), QStringLiteral("29"));
    }

    void clipboardShortcutsDoNothingButPasteIsUnfiltered()
    {
        QApplication::clipboard()->setText(QStringLiteral("abc"));
        form->P3->GroupBox4->Ed_a->setText(QStringLiteral("7"));
        form->P3->GroupBox4->Ed_a->selectAll();
        QTest::keyClick(form->P3->GroupBox4->Ed_a, Qt::Key_C, Qt::ControlModifier);
        QTest::keyClick(form->P3->GroupBox4->Ed_a, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(form->P3->GroupBox4->Ed_a, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->P3->GroupBox4->Ed_a->text(), QStringLiteral("7"));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("abc"));
        form->P3->GroupBox4->Ed_a->setCursorPosition(1);
        QTest::keyClick(form->P3->GroupBox4->Ed_a, Qt::Key_Insert, Qt::ShiftModifier);
        QCOMPARE(form->P3->GroupBox4->Ed_a->text(), QStringLiteral("7abc"));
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
            QCOMPARE(fixture->lab().Experiment.Frequency, 400 + 50 * step);
            form->P3->GroupBox4->Ed_o->setText(QStringLiteral("99"));
            form->P3->GroupBox4->Button6->click();
            QString text = QString::fromLatin1(expected[step]);
            text.replace(QLatin1Char(','), chosen.decimalPoint());
            QCOMPARE(form->P3->GroupBox4->Ed_o->text(), text);
            form->P3->generator->Button12->click();
        }
    }

    void resetClearsTheFieldsAndReturnsThePiston()
    {
        form->P3->generator->Button8->click();
        dragKnobTo(290);
        for (QLineEdit *field : {form->P3->GroupBox4->Ed_a, form->P3->GroupBox4->Ed_b, form->P3->GroupBox4->Ed_v, form->P3->GroupBox4->Ed_o})
            field->setText(QStringLiteral("5"));
        form->P3->GroupBox4->Button7->click();
        for (QLineEdit *field : {form->P3->GroupBox4->Ed_a, form->P3->GroupBox4->Ed_b, form->P3->GroupBox4->Ed_v, form->P3->GroupBox4->Ed_o})
            QCOMPARE(field->text(), QString());
        QCOMPARE(form->P3->track->Img_polz->pos(), QPoint(250, 420));
        QCOMPARE(form->P3->track->Img_por->pos(), QPoint(240, 336));
        // Nothing else is touched until the next move.
        QCOMPARE(form->P3->generator->Lbl_lev->text(), QStringLiteral("8800"));
        QCOMPARE(fixture->lab().Channel2.Amplitude.load(), 8800);
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 1);
        form->P3->GroupBox4->Button6->click();
        QCOMPARE(form->P3->GroupBox4->Ed_o->text(), referenceWavelengthText(400, QLocale()));
        for (QLineEdit *field : {form->P3->GroupBox4->Ed_a, form->P3->GroupBox4->Ed_b, form->P3->GroupBox4->Ed_v})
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
        const int start = form->P3->track->Img_polz->x();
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
        const QImage meter = form->P3->generator->Img_ur->picture().toImage();
        int bars = 0;
        for (int i = 0; i < 24 && 92 - 4 * i >= 0; ++i)
            if (meter.pixelColor(30, 92 - 4 * i) != kScreenBackground)
                ++bars;
        return bars;
    }

    std::unique_ptr<FormFixture> fixture;
    TForm1 *form = nullptr;
};

QTEST_MAIN(ExperimentTest)
#include "test_experiment.moc"
