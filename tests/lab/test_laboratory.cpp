// SPDX-License-Identifier: GPL-3.0-or-later
#include "lab/experiment_rules.h"
#include "lab/laboratory.h"
#include "support/fake_wave_out.h"
#include "support/thread_starters.h"

#include <QSet>
#include <QtTest>

#include <cerrno>
#include <cstring>

// The lab core on its own: the steps the bench's handlers take, with no
// window and no widgets.
class LaboratoryTest : public QObject {
    Q_OBJECT

private slots:
    void startsAsAFreshProgram()
    {
        FakeWaveOut waveOut;
        Laboratory lab(waveOut);
        QCOMPARE(lab.experiment.frequency, 400);
        QCOMPARE(lab.experiment.baseLevel, 800);
        QCOMPARE(lab.experiment.firstMax, 290);
        QCOMPARE(lab.experiment.secondMax, 700);
        QVERIFY(!lab.experiment.generatorOn);
        QVERIFY(!lab.toneWorker);
    }

    void frequencyStepsPlaceTheMaxima_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("up");
        QTest::addColumn<int>("lowest");
        QTest::addColumn<int>("highest");
        QTest::addColumn<int>("distance");
        QTest::newRow("400 up to 450") << 400 << true << 260 << 279 << 367;
        QTest::newRow("450 down to 400") << 450 << false << 280 << 329 << 412;
        QTest::newRow("1350 up to 1400") << 1350 << true << 260 << 279 << 118;
        QTest::newRow("1400 down to 1350") << 1400 << false << 280 << 329 << 122;
    }
    void frequencyStepsPlaceTheMaxima()
    {
        QFETCH(int, from);
        QFETCH(bool, up);
        QFETCH(int, lowest);
        QFETCH(int, highest);
        QFETCH(int, distance);
        FakeWaveOut waveOut;
        Laboratory lab(waveOut);
        QSet<int> seen;
        for (std::uint32_t seed = 1; seed <= 400; ++seed) {
            lab.random.seedWith(seed);
            lab.experiment.frequency = from;
            QVERIFY(up ? lab.stepFrequencyUp() : lab.stepFrequencyDown());
            const int to = from + (up ? 50 : -50);
            QCOMPARE(lab.experiment.frequency, to);
            QCOMPARE(lab.rightChannel.frequency.load(), to);
            QVERIFY2(lab.experiment.firstMax >= lowest && lab.experiment.firstMax <= highest,
                     qPrintable(QString::number(lab.experiment.firstMax)));
            QCOMPARE(lab.experiment.secondMax - lab.experiment.firstMax, distance);
            seen.insert(lab.experiment.firstMax);
        }
        // Every position of the range is drawn, the ends included.
        QCOMPARE(seen.size(), highest - lowest + 1);
    }

    void stepsAtTheEndsChangeNothing_data()
    {
        QTest::addColumn<int>("frequency");
        QTest::addColumn<bool>("up");
        QTest::newRow("down at 400") << 400 << false;
        QTest::newRow("up at 1400") << 1400 << true;
    }
    void stepsAtTheEndsChangeNothing()
    {
        QFETCH(int, frequency);
        QFETCH(bool, up);
        FakeWaveOut waveOut;
        Laboratory lab(waveOut);
        lab.experiment.frequency = frequency;
        lab.experiment.firstMax = 301;
        lab.experiment.secondMax = 555;
        QVERIFY(!(up ? lab.stepFrequencyUp() : lab.stepFrequencyDown()));
        QCOMPARE(lab.experiment.frequency, frequency);
        QCOMPARE(lab.experiment.firstMax, 301);
        QCOMPARE(lab.experiment.secondMax, 555);
        QCOMPARE(lab.rightChannel.frequency.load(), 0);
    }

    void levelStepsSendTheGeneratorsLevelAlone()
    {
        FakeWaveOut waveOut;
        Laboratory lab(waveOut);
        lab.experiment.extraLevel = 4000;
        lab.stepLevelUp();
        QCOMPARE(lab.experiment.baseLevel, 900);
        QCOMPARE(lab.rightChannel.amplitude.load(), 900);
        lab.stepLevelDown();
        lab.stepLevelDown();
        QCOMPARE(lab.experiment.baseLevel, 800);
        QCOMPARE(lab.rightChannel.amplitude.load(), 800);
        QCOMPARE(lab.microphoneLevel(), 4800);
    }

    void knobMoves_data()
    {
        QTest::addColumn<bool>("generatorOn");
        QTest::addColumn<int>("knob");
        QTest::addColumn<int>("zone");
        QTest::addColumn<int>("amplitude");
        QTest::newRow("on, at the first maximum") << true << 290 << 2 << 8800;
        QTest::newRow("on, one short of it") << true << 289 << 1 << 8400;
        QTest::newRow("on, between the maxima") << true << 310 << 3 << 800;
        QTest::newRow("on, at the second maximum") << true << 700 << 5 << 8800;
        QTest::newRow("on, past it") << true << 720 << 6 << 800;
        // Off, the zone stays and the amplitude takes the extra level last found.
        QTest::newRow("off, at a maximum") << false << 290 << 3 << 2800;
    }
    void knobMoves()
    {
        QFETCH(bool, generatorOn);
        QFETCH(int, knob);
        QFETCH(int, zone);
        QFETCH(int, amplitude);
        FakeWaveOut waveOut;
        Laboratory lab(waveOut);
        lab.experiment.zone = 3;
        lab.experiment.extraLevel = 2000;
        lab.experiment.generatorOn = generatorOn;
        lab.knobMovedTo(knob);
        QCOMPARE(lab.experiment.zone, zone);
        QCOMPARE(lab.rightChannel.amplitude.load(), amplitude);
        QCOMPARE(lab.microphoneLevel(), amplitude);
    }

    void startingTheToneReleasesTheEarlierWorkerFirst()
    {
        FakeWaveOut waveOut{FakeDeviceScript{.pacing = std::chrono::milliseconds(5)}};
        Laboratory lab(waveOut);
        lab.experiment.frequency = 650;
        lab.experiment.baseLevel = 1300;
        lab.leftChannel.set(Sine, 999, 999, 3.0);
        lab.rightChannel.clock = 7.0;
        lab.startTone();
        QTRY_VERIFY_WITH_TIMEOUT(waveOut.writeCount() >= 2, 5000);
        QCOMPARE(lab.leftChannel.kind.load(), int(Silence));
        QCOMPARE(lab.leftChannel.amplitude.load(), 0);
        QCOMPARE(lab.rightChannel.kind.load(), int(Sine));
        QCOMPARE(lab.rightChannel.frequency.load(), 650);
        QCOMPARE(lab.rightChannel.amplitude.load(), 1300);

        lab.stopTone();
        lab.startTone();
        QTRY_VERIFY_WITH_TIMEOUT(waveOut.openCount() == 2, 5000);
        QCOMPARE(waveOut.maxOpenDeviceCount(), 1);
        QVERIFY(waveOut.violations().isEmpty());
        lab.releaseTone();
        QVERIFY(!lab.toneWorker);
        QCOMPARE(waveOut.openDeviceCount(), 0);
    }

    void aToneWhoseThreadCantBeMadeLeavesNoWorker()
    {
        FakeWaveOut waveOut{FakeDeviceScript{.pacing = std::chrono::milliseconds(5)}};
        Laboratory lab(waveOut);
        lab.experiment.frequency = 650;
        lab.experiment.baseLevel = 1300;
        lab.startTone();
        QTRY_VERIFY_WITH_TIMEOUT(waveOut.writeCount() >= 2, 5000);
        lab.stopTone();

        // The earlier worker is released as usual; the new one never exists.
        const FailingThreadStarter failOnce(1);
        lab.threadStarter = failOnce;
        QString message;
        try {
            lab.startTone();
        } catch (const ThreadCreationError &error) {
            message = QString::fromUtf8(error.what());
        }
        QCOMPARE(failOnce.failuresLeft(), 0);
        QCOMPARE(message, QStringLiteral("Thread creation error: ") + QString::fromLocal8Bit(std::strerror(EAGAIN)));
        QVERIFY(!lab.toneWorker);
        QCOMPARE(waveOut.openCount(), 1);
        QCOMPARE(waveOut.openDeviceCount(), 0);
        // The rest of the lab goes on.
        lab.stepFrequencyUp();
        QCOMPARE(lab.rightChannel.frequency.load(), 700);

        lab.startTone();
        QVERIFY(lab.toneWorker);
        QTRY_VERIFY_WITH_TIMEOUT(waveOut.openCount() == 2 && waveOut.writeCount() >= 4, 5000);
        QCOMPARE(lab.rightChannel.frequency.load(), 700);
        lab.releaseTone();
        QCOMPARE(waveOut.maxOpenDeviceCount(), 1);
        QVERIFY(waveOut.violations().isEmpty());
    }
};

QTEST_GUILESS_MAIN(LaboratoryTest)
#include "test_laboratory.moc"
