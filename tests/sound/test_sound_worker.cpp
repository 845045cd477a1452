// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/fake_wave_out.h"
#include "support/thread_starters.h"

#include "base/worker_thread.h"
#include "sound/channel_settings.h"
#include "sound/tone_worker.h"
#include "sound/tone.h"

#include <QTest>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace {
// Bounded waits, well above what any of these steps takes.
constexpr int kTimeoutMs = 5000;

struct ToneValues {
    std::int32_t kind;
    std::int32_t frequency;
    std::int32_t amplitude;
};

const ToneValues kLeftSilence{Silence, 0, 0};
const ToneValues kRightSine{Sine, 400, 800};

// The stereo buffers the worker should produce, one per fill, from clocks at 0.
std::vector<std::vector<std::int16_t>> expectedBuffers(const std::vector<ToneValues> &rightPerFill)
{
    std::vector<std::vector<std::int16_t>> buffers;
    double leftTime = 0.0;
    double rightTime = 0.0;
    std::vector<std::int16_t> left(2048);
    std::vector<std::int16_t> right(2048);
    for (const ToneValues &values : rightPerFill) {
        synthesizeChannel(left.data(), kLeftSilence.kind, kLeftSilence.frequency, kLeftSilence.amplitude, 4096,
                          leftTime);
        synthesizeChannel(right.data(), values.kind, values.frequency, values.amplitude, 4096, rightTime);
        std::vector<std::int16_t> stereo(4096);
        interleaveChannels(stereo.data(), left.data(), right.data(), 4096);
        buffers.push_back(std::move(stereo));
    }
    return buffers;
}

const QStringList kShutDown{QStringLiteral("stop"), QStringLiteral("close")};
const QStringList kOpening{QStringLiteral("open 1")};
} // namespace

class SoundWorkerTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void firstBuffersStartTheToneAtPhaseZero();
    void changeReachesTheNextBuffer_data();
    void changeReachesTheNextBuffer();
    void stopsWithinOneBufferOfTheRequest();
    void stopRequestedWhileOpeningSkipsPlaying();
    void offAndOnAgainUsesOneDeviceAtATime();
    void endsWithoutTouchingTheDevice_data();
    void endsWithoutTouchingTheDevice();
    void silentDeviceEndsTheWorkerWithinTheBound();
    void failedDeviceIsOpenedAgainFromAFreshStart_data();
    void failedDeviceIsOpenedAgainFromAFreshStart();
    void stopRequestEndsTheReopeningAtOnce_data();
    void stopRequestEndsTheReopeningAtOnce();
    void stopRequestEndsAStalledWrite();
    void exceptionFromTheDeviceIsKeptUntilRelease_data();
    void exceptionFromTheDeviceIsKeptUntilRelease();

private:
    // The tone worker on a thread of its own, as the lab starts it.
    std::unique_ptr<Worker> startWorker(WaveOut &waveOut, const ThreadStarter &start = startJThread)
    {
        return std::make_unique<Worker>(ToneWorker(waveOut, left_, right_), start);
    }

    ChannelSettings left_;
    ChannelSettings right_;
};

void SoundWorkerTest::init()
{
    // As the generator panel sets them up before it starts a worker.
    left_.set(kLeftSilence.kind, kLeftSilence.frequency, kLeftSilence.amplitude, 0.0);
    right_.set(kRightSine.kind, kRightSine.frequency, kRightSine.amplitude, 0.0);
}

void SoundWorkerTest::firstBuffersStartTheToneAtPhaseZero()
{
    FakeWaveOut waveOut;
    auto worker = startWorker(waveOut);
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 2, kTimeoutMs);

    // Stereo 16-bit samples (the stream's only sample format) at 44.1 kHz.
    const PcmFormat format = waveOut.openFormat();
    QCOMPARE(format.channels, std::uint16_t(2));
    QCOMPARE(format.rate, std::uint32_t(44100));
    QCOMPARE(format.frameBytes(), std::uint32_t(4));

    QCOMPARE(waveOut.calls(), (kOpening + QStringList{QStringLiteral("write 0"), QStringLiteral("write 1")}));
    // Both stand in the queue: the opening left room for two.
    QCOMPARE(waveOut.queuedBuffers(), (std::vector<int>{0, 1}));

    const auto expected = expectedBuffers({kRightSine, kRightSine});
    for (int write = 0; write < 2; ++write) {
        const std::vector<std::int16_t> buffer = waveOut.writtenBuffer(write);
        QCOMPARE(buffer, expected[static_cast<std::size_t>(write)]);
        for (std::size_t i = 0; i < buffer.size(); i += 2)
            QCOMPARE(buffer[i], std::int16_t(0));
    }
    // Phase 0 on the right: sin(0) and then the rising sine.
    QCOMPARE(waveOut.writtenBuffer(0)[1], std::int16_t(0));
    QCOMPARE(waveOut.writtenBuffer(0)[3], std::int16_t(46));
    QVERIFY(waveOut.violations().isEmpty());

    // Played buffers come back and are queued again, in turn.
    QVERIFY(waveOut.finishOldest());
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 3, kTimeoutMs);
    QCOMPARE(waveOut.queuedBuffers(), (std::vector<int>{1, 0}));
    QVERIFY(waveOut.finishOldest());
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 4, kTimeoutMs);
    QCOMPARE(waveOut.queuedBuffers(), (std::vector<int>{0, 1}));

    worker->requestStop();
    QVERIFY(waveOut.finishOldest());
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
}

void SoundWorkerTest::changeReachesTheNextBuffer_data()
{
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("amplitude");

    QTest::newRow("amplitude") << kRightSine.frequency << 8100;
    QTest::newRow("frequency") << 1400 << kRightSine.amplitude;
    QTest::newRow("both") << 600 << 16100;
}

void SoundWorkerTest::changeReachesTheNextBuffer()
{
    QFETCH(int, frequency);
    QFETCH(int, amplitude);

    FakeWaveOut waveOut;
    auto worker = startWorker(waveOut);
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 2, kTimeoutMs);

    // Both queued buffers were filled before the change; the next fill sees it.
    right_.frequency.store(frequency, std::memory_order_relaxed);
    right_.amplitude.store(amplitude, std::memory_order_relaxed);
    QVERIFY(waveOut.finishOldest());
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 3, kTimeoutMs);

    const ToneValues changed{Sine, frequency, amplitude};
    const auto expected = expectedBuffers({kRightSine, kRightSine, changed});
    QCOMPARE(waveOut.writtenBuffer(2), expected[2]);
    QVERIFY(waveOut.writtenBuffer(2) != expectedBuffers({kRightSine, kRightSine, kRightSine})[2]);

    worker->requestStop();
    QVERIFY(waveOut.finishOldest());
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);
}

void SoundWorkerTest::stopsWithinOneBufferOfTheRequest()
{
    FakeWaveOut waveOut;
    auto worker = startWorker(waveOut);
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 2, kTimeoutMs);

    worker->requestStop();
    QVERIFY(!worker->finished());
    // The buffer that was playing finishes: the worker refills, but queues
    // nothing more, and shuts the device down.
    QVERIFY(waveOut.finishOldest());
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);

    QCOMPARE(waveOut.calls(),
             (kOpening + QStringList{QStringLiteral("write 0"), QStringLiteral("write 1")} + kShutDown));
    QVERIFY(waveOut.queuedBuffers().empty());
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
    QVERIFY(!worker->escapedException());
    worker.reset();
}

void SoundWorkerTest::stopRequestedWhileOpeningSkipsPlaying()
{
    FakeWaveOut::Script script;
    script.holdOpen = true;
    FakeWaveOut waveOut(script);
    auto worker = startWorker(waveOut);
    QTRY_VERIFY_WITH_TIMEOUT(waveOut.opening(), kTimeoutMs);

    worker->requestStop();
    waveOut.allowOpen();
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);

    QCOMPARE(waveOut.calls(), kOpening + kShutDown);
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
}

void SoundWorkerTest::offAndOnAgainUsesOneDeviceAtATime()
{
    FakeWaveOut::Script script;
    script.pacing = std::chrono::milliseconds(5);
    FakeWaveOut waveOut(script);

    std::unique_ptr<Worker> toneThread = startWorker(waveOut);
    QTRY_VERIFY_WITH_TIMEOUT(waveOut.writeCount() >= 3, kTimeoutMs);

    // Off, and at once on again, as the generator button does it.
    toneThread->requestStop();
    toneThread.reset();
    const QStringList firstRun = waveOut.calls();
    QCOMPARE(firstRun.last(), QStringLiteral("close"));
    const int firstRunWrites = waveOut.writeCount();

    left_.set(kLeftSilence.kind, kLeftSilence.frequency, kLeftSilence.amplitude, 0.0);
    right_.set(kRightSine.kind, kRightSine.frequency, kRightSine.amplitude, 0.0);
    toneThread = startWorker(waveOut);
    QTRY_VERIFY_WITH_TIMEOUT(waveOut.writeCount() >= firstRunWrites + 2, kTimeoutMs);

    const QStringList calls = waveOut.calls();
    QCOMPARE(calls.mid(0, firstRun.size()), firstRun);
    QCOMPARE(calls.at(firstRun.size()), QStringLiteral("open 2"));
    // The new tone starts from phase 0 again.
    QCOMPARE(waveOut.writtenBuffer(firstRunWrites), expectedBuffers({kRightSine})[0]);

    toneThread.reset();
    QCOMPARE(waveOut.calls().last(), QStringLiteral("close"));
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
}

void SoundWorkerTest::endsWithoutTouchingTheDevice_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<bool>("stopFirst");
    QTest::addColumn<bool>("waitForTheEnd");
    QTest::addColumn<QStringList>("expectedCalls");

    QTest::newRow("device cannot be opened") << true << false << true << QStringList{QStringLiteral("open 1")};
    QTest::newRow("stopped before running, ended") << false << true << true << QStringList{};
    QTest::newRow("stopped before running, then released") << false << true << false << QStringList{};
}

void SoundWorkerTest::endsWithoutTouchingTheDevice()
{
    QFETCH(bool, openFails);
    QFETCH(bool, stopFirst);
    QFETCH(bool, waitForTheEnd);
    QFETCH(QStringList, expectedCalls);

    FakeWaveOut::Script script;
    script.openFails = openFails;
    FakeWaveOut waveOut(script);
    auto worker = stopFirst ? startWorker(waveOut, startStoppedFirst) : startWorker(waveOut);
    if (waitForTheEnd)
        QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);
    worker.reset();
    QCOMPARE(waveOut.calls(), expectedCalls);
    QVERIFY(waveOut.violations().isEmpty());
}

void SoundWorkerTest::silentDeviceEndsTheWorkerWithinTheBound()
{
    FakeWaveOut waveOut;
    auto worker = startWorker(waveOut);
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 2, kTimeoutMs);

    // No buffer ever finishes; the bounded wait ends the worker as a stop would.
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), int(ToneWorker::kBufferWaitLimit.count()) + kTimeoutMs);
    QCOMPARE(waveOut.calls(),
             (kOpening + QStringList{QStringLiteral("write 0"), QStringLiteral("write 1")} + kShutDown));
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
}

void SoundWorkerTest::failedDeviceIsOpenedAgainFromAFreshStart_data()
{
    QTest::addColumn<int>("failedReopens");
    QTest::newRow("server back at once") << 0;
    QTest::newRow("server back after two tries") << 2;
}

void SoundWorkerTest::failedDeviceIsOpenedAgainFromAFreshStart()
{
    QFETCH(int, failedReopens);

    FakeWaveOut::Script script;
    script.pacing = std::chrono::milliseconds(5);
    script.failAfterWrites = 3;
    script.failedReopens = failedReopens;
    FakeWaveOut waveOut(script);
    auto worker = startWorker(waveOut);
    const int reopenMs = int(ToneWorker::kReopenInterval.count());
    QTRY_VERIFY_WITH_TIMEOUT(waveOut.writeCount() >= 5, (failedReopens + 1) * reopenMs + kTimeoutMs);

    // The failed device is shut down as on a stop, before any new opening.
    QStringList expected = kOpening;
    expected << QStringLiteral("write 0") << QStringLiteral("write 1") << QStringLiteral("write 0");
    expected << kShutDown;
    for (int attempt = 0; attempt < failedReopens; ++attempt)
        expected << QStringLiteral("open %1").arg(2 + attempt);
    expected << QStringLiteral("open %1").arg(2 + failedReopens) << QStringLiteral("write 0")
             << QStringLiteral("write 1");
    QCOMPARE(waveOut.calls().mid(0, expected.size()), expected);

    // The tone starts again from phase 0, as a new worker's would.
    const auto fresh = expectedBuffers({kRightSine, kRightSine});
    QCOMPARE(waveOut.writtenBuffer(3), fresh[0]);
    QCOMPARE(waveOut.writtenBuffer(4), fresh[1]);

    // Each attempt waits its turn, and none is put off for long.
    const auto opens = waveOut.openTimes();
    QCOMPARE(int(opens.size()), 2 + failedReopens);
    for (std::size_t i = 1; i < opens.size(); ++i) {
        const auto gap = opens[i] - opens[i - 1];
        QVERIFY2(gap >= ToneWorker::kReopenInterval, qPrintable(QString::number(i)));
        QVERIFY2(gap < ToneWorker::kReopenInterval + std::chrono::seconds(2), qPrintable(QString::number(i)));
    }

    worker.reset();
    QCOMPARE(waveOut.calls().last(), QStringLiteral("close"));
    QCOMPARE(waveOut.maxOpenDeviceCount(), 1);
    QCOMPARE(waveOut.openDeviceCount(), 0);
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
}

void SoundWorkerTest::stopRequestEndsTheReopeningAtOnce_data()
{
    QTest::addColumn<int>("opensBeforeTheStop");
    QTest::newRow("in the first wait") << 1;
    QTest::newRow("after two failed tries") << 3;
}

void SoundWorkerTest::stopRequestEndsTheReopeningAtOnce()
{
    QFETCH(int, opensBeforeTheStop);

    FakeWaveOut::Script script;
    script.pacing = std::chrono::milliseconds(5);
    script.failAfterWrites = 3;
    script.failedReopens = -1;
    FakeWaveOut waveOut(script);
    auto worker = startWorker(waveOut);
    // Polled closely, so that the stop lands early in a wait between tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs)
                          + opensBeforeTheStop * ToneWorker::kReopenInterval;
    const QString lastCall =
        opensBeforeTheStop == 1 ? QStringLiteral("close") : QStringLiteral("open %1").arg(opensBeforeTheStop);
    const auto waiting = [&] {
        const QStringList calls = waveOut.calls();
        return waveOut.openCount() == opensBeforeTheStop && !calls.isEmpty() && calls.last() == lastCall;
    };
    while (!waiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QVERIFY(waiting());

    const auto stopped = std::chrono::steady_clock::now();
    worker.reset();
    const auto took = std::chrono::steady_clock::now() - stopped;
    // A wait that ran its course would take most of an interval.
    QVERIFY2(took < ToneWorker::kReopenInterval / 2,
             qPrintable(QString::number(std::chrono::duration<double, std::milli>(took).count())));
    QCOMPARE(waveOut.openCount(), opensBeforeTheStop);
    QCOMPARE(waveOut.openDeviceCount(), 0);
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
}

void SoundWorkerTest::stopRequestEndsAStalledWrite()
{
    FakeWaveOut::Script script;
    script.signalOnWrite = true;
    script.stallAfterWrites = 2;
    FakeWaveOut waveOut(script);
    auto worker = startWorker(waveOut);
    QTRY_COMPARE_WITH_TIMEOUT(waveOut.writeCount(), 3, kTimeoutMs);
    // The third write hangs on the device; releasing must not wait it out.
    worker.reset();
    QVERIFY(waveOut.stallEndedByStopRequest());
    const QStringList writes{QStringLiteral("write 0"), QStringLiteral("write 1"), QStringLiteral("write 0")};
    QCOMPARE(waveOut.calls(), kOpening + writes + kShutDown);
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
}

void SoundWorkerTest::exceptionFromTheDeviceIsKeptUntilRelease_data()
{
    QTest::addColumn<int>("throwAtCall");
    QTest::addColumn<QStringList>("expectedCalls");
    QTest::addColumn<bool>("kept");

    const QString write0 = QStringLiteral("write 0");
    const QString write1 = QStringLiteral("write 1");
    QTest::newRow("open") << 0 << QStringList{QStringLiteral("open 1")} << true;
    QTest::newRow("first write") << 1 << kOpening + QStringList{write0} + kShutDown << true;
    QTest::newRow("second write") << 2 << kOpening + QStringList{write0, write1} + kShutDown << true;
    // Shut-down results are not examined: the rest of the shut-down goes on.
    QTest::newRow("stop") << 4 << kOpening + QStringList{write0, write1, write0} + kShutDown << false;
}

void SoundWorkerTest::exceptionFromTheDeviceIsKeptUntilRelease()
{
    QFETCH(int, throwAtCall);
    QFETCH(QStringList, expectedCalls);
    QFETCH(bool, kept);

    FakeWaveOut::Script script;
    script.throwAtCall = throwAtCall;
    // A worker that meets no exception stalls in its third write, with
    // nothing queued, until a stop request brings it to its shut-down.
    script.signalOnWrite = true;
    script.stallAfterWrites = 2;
    FakeWaveOut waveOut(script);
    QCOMPARE(ScriptedDeviceError::live().load(), 0);
    auto worker = startWorker(waveOut);
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished() || waveOut.writeCount() == 3, kTimeoutMs);
    worker->requestStop();
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), kTimeoutMs);

    QCOMPARE(waveOut.calls(), expectedCalls);
    QVERIFY2(waveOut.violations().isEmpty(), qPrintable(waveOut.violations().join(", ")));
    QCOMPARE(bool(worker->escapedException()), kept);
    if (kept) {
        QVERIFY_THROWS_EXCEPTION(ScriptedDeviceError, std::rethrow_exception(worker->escapedException()));
        QVERIFY(ScriptedDeviceError::live().load() > 0);
    }
    worker.reset();
    QCOMPARE(ScriptedDeviceError::live().load(), 0);
}

QTEST_GUILESS_MAIN(SoundWorkerTest)
#include "test_sound_worker.moc"
