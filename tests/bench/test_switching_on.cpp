// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"
#include "support/modal_watcher.h"

#include "desktop/linux/termination_signals.h"

#include <QAccessible>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <thread>

// «вкл» while the sound device takes its time to answer: the press returns
// at once, presses on the bench meanwhile wait for the answer, and the window
// may close or be ended before it comes.
class SwitchingOnTest : public LabWindowTest {
    Q_OBJECT
public:
    SwitchingOnTest() : LabWindowTest(Start::OnExperimentPage) {}

private slots:
    void theAnswerComesAfterThePress_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::newRow("the device answers: the tone") << true;
        QTest::newRow("the device is silent: the error box") << false;
    }
    void theAnswerComesAfterThePress()
    {
        QFETCH(bool, answers);
        ExperimentPage &page = fixture->experimentPage();
        fixture->waveOut.setQueryAnswer(answers);
        fixture->soundQuery.hold();
        ModalWatcher watcher(Qt::Key_Escape);
        QSignalSpy answered(&page, &ExperimentPage::soundDeviceAnswered);

        generatorSwitch()->click();
        // Back from the press with the question still out: the switch and the waveform show, nothing else.
        QVERIFY(page.awaitingSoundDevice());
        QCOMPARE(generatorSwitch()->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->lab().experiment.generatorOn);
        QVERIFY(control<PictureControl>(window, "Img_graf")->hasPicture());
        QVERIFY(!control<PictureControl>(window, "Img_ur")->hasPicture());
        QVERIFY(!fixture->lab().toneWorker);
        QTRY_VERIFY(fixture->soundQuery.queryWaiting());
        QVERIFY(watcher.texts.isEmpty());
        QCOMPARE(answered.count(), 0);

        fixture->soundQuery.release();
        QTRY_COMPARE(answered.count(), 1);
        QCOMPARE(answered.first().first().toBool(), answers);
        QVERIFY(!page.awaitingSoundDevice());
        if (answers) {
            QVERIFY(fixture->lab().toneWorker);
            QVERIFY(control<PictureControl>(window, "Img_ur")->hasPicture());
            QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
            QVERIFY(watcher.texts.isEmpty());
        } else {
            QTRY_COMPARE(watcher.texts, QStringList{QStringLiteral("Ошибка аудиоустройства")});
            QVERIFY(!fixture->lab().toneWorker);
            QCOMPARE(fixture->waveOut.openCount(), 0);
        }
    }

    // A device that answers takes the presses made meanwhile once the tone
    // has started; one that is silent drops them, since the error box is
    // modal and they would have landed under it.
    void pressesDuringTheWait_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("after");
        const QString off = QStringLiteral("400 Hz, level 800, knob at 250, off, switch «вкл»");
        QTest::newRow("«вкл» clicked again") << "Button8" << int(Mouse) << true << off;
        QTest::newRow("«вкл» by Space") << "Button8" << int(Key) << true << off;
        QTest::newRow("«вкл» by a screen reader") << "Button8" << int(ScreenReader) << true << off;
        const QString faster = QStringLiteral("450 Hz, level 800, knob at 250, on, switch «выкл»");
        QTest::newRow("frequency «>>» clicked") << "Button12" << int(Mouse) << true << faster;
        QTest::newRow("frequency «>>» by a screen reader") << "Button12" << int(ScreenReader) << true << faster;
        QTest::newRow("level «>>» by Space")
            << "Button10" << int(Key) << true << QStringLiteral("400 Hz, level 900, knob at 250, on, switch «выкл»");
        QTest::newRow("the knob dragged")
            << "Img_polz" << int(Mouse) << true << QStringLiteral("400 Hz, level 800, knob at 290, on, switch «выкл»");
        QTest::newRow("the knob by →") << "Img_polz" << int(Key) << true
                                       << QStringLiteral("400 Hz, level 800, knob at 251, on, switch «выкл»");
        const QString unmoved = QStringLiteral("400 Hz, level 800, knob at 250, on, switch «выкл»");
        QTest::newRow("frequency «>>» clicked, the device is silent") << "Button12" << int(Mouse) << false << unmoved;
        QTest::newRow("the knob dragged, the device is silent") << "Img_polz" << int(Mouse) << false << unmoved;
    }
    void pressesDuringTheWait()
    {
        QFETCH(QString, control);
        QFETCH(int, how);
        QFETCH(bool, answers);
        QFETCH(QString, after);
        fixture->waveOut.setQueryAnswer(answers);
        fixture->soundQuery.hold();
        ModalWatcher watcher(Qt::Key_Escape);
        generatorSwitch()->click();
        QVERIFY(fixture->experimentPage().awaitingSoundDevice());
        const QString asked = benchState();
        press(control, how);
        // Nothing moves while the device is being asked...
        QCOMPARE(benchState(), asked);

        fixture->soundQuery.release();
        QVERIFY(fixture->waitForSoundDevice());
        // ...and once it has answered, the tone starts and then the press is
        // made, or the box is shown and the press is not.
        QTRY_COMPARE(benchState(), after);
        QCOMPARE(bool(fixture->lab().toneWorker), answers);
        QCOMPARE(watcher.texts, answers ? QStringList() : QStringList{QStringLiteral("Ошибка аудиоустройства")});
    }

    void closingDuringTheWait_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answers");
        for (const char *how : {"«Закрыть»", "the title bar's close", "SIGTERM"}) {
            QTest::addRow("%s, the device answers", how) << how << true;
            QTest::addRow("%s, the device is silent", how) << how << false;
        }
    }
    void closingDuringTheWait()
    {
        QFETCH(QString, how);
        QFETCH(bool, answers);
        closeOnTerminationSignals(window);
        fixture->waveOut.setQueryAnswer(answers);
        fixture->soundQuery.hold();
        ModalWatcher watcher(Qt::Key_Escape);
        QSignalSpy answered(&fixture->experimentPage(), &ExperimentPage::soundDeviceAnswered);
        generatorSwitch()->click();
        QTRY_VERIFY(fixture->soundQuery.queryWaiting());

        if (how == QStringLiteral("«Закрыть»"))
            QTest::mouseClick(control(window, "Button5"), Qt::LeftButton);
        else if (how == QStringLiteral("SIGTERM"))
            std::raise(SIGTERM);
        else
            window->close();
        QTRY_VERIFY(!window->isVisible());

        fixture->soundQuery.release();
        QTRY_COMPARE(answered.count(), 1);
        // Neither a tone nor a box after the window has gone.
        QVERIFY(!fixture->lab().toneWorker);
        QCOMPARE(fixture->waveOut.openCount(), 0);
        QVERIFY(watcher.texts.isEmpty());
        QVERIFY(!QApplication::activeModalWidget());
        fixture->window.reset();
        const QStringList entries = fixture->log.entries();
        QCOMPARE(entries, (QStringList{QStringLiteral("display 1024x768"), QStringLiteral("display 1280x1024")}));
    }

    // The wake-up is waiting when «вкл» is pressed; it is taken from the
    // event loop after the press, not inside it.
    void aTerminationSignalWaitsUntilThePressReturns()
    {
        closeOnTerminationSignals(window);
        fixture->soundQuery.hold();
        std::raise(SIGTERM);
        generatorSwitch()->click();
        QVERIFY2(window->isVisible(), "the signal was handled inside «вкл»'s press");
        QTRY_VERIFY(!window->isVisible());
        fixture->soundQuery.release();
        QTRY_COMPARE(fixture->soundQuery.answered(), 1);
        QVERIFY(!fixture->lab().toneWorker);
    }

    // The window goes while the device has not answered: the display comes
    // back at once, and the lab stays until the question is done with it.
    void destroyedDuringTheWait()
    {
        fixture->soundQuery.hold();
        generatorSwitch()->click();
        QTRY_VERIFY(fixture->soundQuery.queryWaiting());
        // Lets the device answer once the display is back, and a little
        // later still, so that a window that went without waiting for the
        // answer is gone by then.
        bool releasedByRestore = false;
        std::thread device([this, &releasedByRestore] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!fixture->log.entries().contains(QStringLiteral("display 1280x1024"))
                   && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            releasedByRestore = fixture->log.entries().contains(QStringLiteral("display 1280x1024"));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fixture->soundQuery.release();
        });
        fixture->window.reset();
        const int answeredWhenGone = fixture->soundQuery.answered();
        device.join();
        QVERIFY2(releasedByRestore, "the display was restored only after the device answered");
        QCOMPARE(answeredWhenGone, 1);
        QCOMPARE(fixture->waveOut.openCount(), 0);
    }

private:
    QPushButton *generatorSwitch() { return control<QPushButton>(window, "Button8"); }

    QString benchState()
    {
        const Laboratory &lab = fixture->lab();
        return QStringLiteral("%1 Hz, level %2, knob at %3, %4, switch «%5»")
            .arg(lab.experiment.frequency)
            .arg(lab.experiment.baseLevel)
            .arg(control(window, "Img_polz")->x())
            .arg(lab.experiment.generatorOn ? "on" : "off")
            .arg(generatorSwitch()->text());
    }

    // Key: Space on a button, → on the knob. ScreenReader: its press action,
    // which comes as no event.
    enum How { Mouse, Key, ScreenReader };

    void press(const QString &name, int how)
    {
        QWidget *target = control(window, qPrintable(name));
        const bool knob = name == QStringLiteral("Img_polz");
        if (how == Mouse && knob) {
            dragKnobTo(window, target->x() + 40);
        } else if (how == Mouse) {
            QTest::mouseClick(target, Qt::LeftButton);
        } else if (how == Key) {
            target->setFocus();
            QTest::keyClick(target, knob ? Qt::Key_Right : Qt::Key_Space);
        } else {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(target);
            accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            // Qt's buttons show the press a moment before they click.
            QTRY_VERIFY(!qobject_cast<QPushButton *>(target)->isDown());
        }
    }
};

QTEST_MAIN(SwitchingOnTest)
#include "test_switching_on.moc"
