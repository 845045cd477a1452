// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_speech.h"
#include "support/lab_window_test.h"

#include "bench/bench_voice.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The lab's own voice: what it says for each step of the experiment, that it
// waits for the knob to rest, and that it says nothing, and loads nothing,
// until a screen reader runs or the student asks for it.
class VoiceTest : public LabWindowTest {
    Q_OBJECT
public:
    VoiceTest() : LabWindowTest(Start::OnExperimentPage) {}

protected:
    // The window takes its speech loader as it is made.
    void beforeWindow() override
    {
        loads = 0;
        speech = nullptr;
        fixture->loadSpeech = [this]() -> std::unique_ptr<SpeechOutput> {
            ++loads;
            auto made = std::make_unique<FakeSpeech>();
            speech = made.get();
            return made;
        };
    }

private slots:
    void spokenReadings_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("start, left of the 0 mark") << 250 << "минус 0,2 сантиметра";
        QTest::newRow("on the 0 mark") << 252 << "0,0 сантиметра";
        QTest::newRow("first maximum at 400 Hz") << 290 << "3,8 сантиметра";
        QTest::newRow("end of the track") << 750 << "49,8 сантиметра";
    }
    void spokenReadings()
    {
        QFETCH(int, left);
        QFETCH(QString, spoken);
        QCOMPARE(BenchVoice::spokenReading(left), spoken);
    }

    void resultIsSaidWithTheComma_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("Russian desktop") << "82,50" << QStringLiteral("82,50 сантиметра");
        QTest::newRow("English desktop") << "82.50" << QStringLiteral("82,50 сантиметра");
    }
    void resultIsSaidWithTheComma()
    {
        QFETCH(QString, shown);
        QFETCH(QString, spoken);
        QCOMPARE(BenchVoice::spokenCentimetres(shown), spoken);
    }

    // No screen reader: nothing is loaded and every step is as silent as ever.
    void silentAndUnloadedWithoutAScreenReader()
    {
        control<QPushButton>(window, "Button12")->click();
        QTest::keyClick(window, Qt::Key_F2);
        QCOMPARE(loads, 0);
        QVERIFY(speech == nullptr);
    }

    // Each step is answered by what its readout now shows.
    void eachStepIsSaid_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("said");
        QTest::newRow("frequency up") << "Button12" << QStringLiteral("450 герц");
        QTest::newRow("frequency down at the bottom") << "Button11" << QStringLiteral("400 герц");
        QTest::newRow("level up") << "Button10" << QStringLiteral("уровень 900");
        QTest::newRow("level down at the bottom") << "Button9" << QStringLiteral("уровень 800");
        QTest::newRow("check") << "Button6" << QStringLiteral("Проверка: 82,50 сантиметра");
        QTest::newRow("reset") << "Button7" << QStringLiteral("Поля очищены, поршень в начале");
    }
    void eachStepIsSaid()
    {
        QFETCH(QString, button);
        QFETCH(QString, said);
        window->screenReaderChanged(true);
        QCOMPARE(loads, 1);
        control<QPushButton>(window, qPrintable(button))->click();
        QCOMPARE(speech->said, QStringList{said});
    }

    // The knob's reading and the level wait for it to rest, and are said once.
    void theKnobIsSaidOnceItRests()
    {
        window->screenReaderChanged(true);
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        QWidget *knob = control(window, "Img_polz");
        knob->setFocus();
        for (int i = 0; i < 40; ++i)
            QTest::keyClick(knob, Qt::Key_Right);
        QCOMPARE(speech->said, QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(speech->said, QStringList{QStringLiteral("3,8 сантиметра, уровень 8800")}, 2000);
        // Resting on, it says nothing more.
        QTest::qWait(2 * int(BenchVoice::kRestDelay.count()));
        QCOMPARE(speech->said.size(), 1);
    }

    void theReadoutsOnRequest()
    {
        window->screenReaderChanged(true);
        control<QPushButton>(window, "Button12")->click();
        speech->said.clear();
        QTest::keyClick(window, Qt::Key_F2);
        QCOMPARE(speech->said, QStringList{QStringLiteral(
                                   "Частота 450 герц, уровень 800, поршень минус 0,2 сантиметра, генератор выключен")});
    }

    // F3 turns the voice off and on, and that choice outlasts the screen reader's comings and goings.
    void theStudentTurnsTheVoiceOffAndOn()
    {
        window->screenReaderChanged(true);
        QTest::keyClick(window, Qt::Key_F3);
        QCOMPARE(speech->said, QStringList{QStringLiteral("Озвучивание выключено")});
        window->screenReaderChanged(false);
        window->screenReaderChanged(true);
        control<QPushButton>(window, "Button12")->click();
        QCOMPARE(speech->said.size(), 1);
        QTest::keyClick(window, Qt::Key_F3);
        control<QPushButton>(window, "Button12")->click();
        const QStringList expected{QStringLiteral("Озвучивание выключено"), QStringLiteral("Озвучивание включено"),
                                   QStringLiteral("500 герц")};
        QCOMPARE(speech->said, expected);
        QCOMPARE(loads, 1);
    }

    // By hand it works without a screen reader too.
    void theStudentTurnsTheVoiceOnWithoutAScreenReader()
    {
        QTest::keyClick(window, Qt::Key_F3);
        QCOMPARE(loads, 1);
        control<QPushButton>(window, "Button12")->click();
        const QStringList expected{QStringLiteral("Озвучивание включено"), QStringLiteral("450 герц")};
        QCOMPARE(speech->said, expected);
    }

    void theVoiceStopsWithTheScreenReader()
    {
        window->screenReaderChanged(true);
        window->screenReaderChanged(false);
        control<QPushButton>(window, "Button12")->click();
        QTest::keyClick(window, Qt::Key_F2);
        QCOMPARE(speech->said, QStringList{});
    }

private:
    FakeSpeech *speech = nullptr;
    int loads = 0;
};

QTEST_MAIN(VoiceTest)
#include "test_voice.moc"
