// SPDX-License-Identifier: GPL-3.0-or-later
// The waveOut back end as the worker uses it, under Wine: with the test
// sound server (tests/harness/with-pulse.sh) it takes buffers as fast as the
// device plays them, two in flight, and lets go at once when stopped; with
// no server to reach it says so and opens nothing.
#include "audio/wave_out.h"
#include "base/worker_thread.h"
#include "sound/channel_settings.h"
#include "sound/tone.h"
#include "sound/tone_worker.h"

#include <QTest>

#include <chrono>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
constexpr PcmFormat kToneFormat{44100, 2};
constexpr auto kBufferPeriod = std::chrono::microseconds(2048 * 1000000LL / 44100);
// Generous: only a hang, or a device that holds nothing back, falls outside.
constexpr auto kHangLimit = 2s;

std::vector<std::int16_t> toneBuffer()
{
    std::vector<std::int16_t> left(ToneWorker::kFramesPerBuffer), right(ToneWorker::kFramesPerBuffer);
    std::vector<std::int16_t> stereo(2 * ToneWorker::kFramesPerBuffer);
    double leftClock = 0.0, rightClock = 0.0;
    const auto count = static_cast<std::int32_t>(stereo.size());
    synthesizeChannel(left.data(), Silence, 0, 0, count, leftClock);
    synthesizeChannel(right.data(), Sine, 400, 800, count, rightClock);
    interleaveChannels(stereo.data(), left.data(), right.data(), count);
    return stereo;
}

double inPeriods(Clock::duration duration)
{
    return std::chrono::duration<double>(duration) / kBufferPeriod;
}
} // namespace

class WindowsWaveOutTest : public QObject {
    Q_OBJECT

private slots:
    // With the test sound server.
    void buffersArePacedByTheDevice();
    void stopRequestEndsAWaitingWrite();
    void workerStopsWithinABuffer();
    // With none.
    void noServerMeansNoDevice();
};

void WindowsWaveOutTest::buffersArePacedByTheDevice()
{
    const auto waveOut = makeWindowsWaveOut();
    QVERIFY2(waveOut->canOpen(), "the wave output doesn't reach the test's sound server");
    std::stop_source stop;
    const auto stream = waveOut->open(kToneFormat, stop.get_token());
    QVERIFY(stream);
    const std::vector<std::int16_t> buffer = toneBuffer();

    // Two go in at once; after that each waits for one to be handed back.
    const auto started = Clock::now();
    stream->write(buffer);
    QVERIFY(stream->waitForRoom(0ms));
    stream->write(buffer);
    const auto twoTaken = Clock::now() - started;
    constexpr int kMore = 20;
    for (int i = 0; i < kMore; ++i) {
        QVERIFY(stream->waitForRoom(1000ms));
        stream->write(buffer);
    }
    const auto allTaken = Clock::now() - started;
    QVERIFY(!stream->failed());
    qInfo("two buffers taken in %.2f buffer periods, %d more in %.2f", inPeriods(twoTaken), kMore,
          inPeriods(allTaken - twoTaken));
    QVERIFY2(inPeriods(twoTaken) < 1.0, "the first two buffers were not taken at once");
    QVERIFY2(inPeriods(allTaken - twoTaken) > kMore - 4, "the device takes buffers faster than it can play them");
    QVERIFY2(inPeriods(allTaken - twoTaken) < 2 * kMore, "the device plays slower than real time");

    const auto stopping = Clock::now();
    stream->stop();
    stream->close();
    QVERIFY(Clock::now() - stopping < kHangLimit);
}

void WindowsWaveOutTest::stopRequestEndsAWaitingWrite()
{
    const auto waveOut = makeWindowsWaveOut();
    std::stop_source stop;
    const auto stream = waveOut->open(kToneFormat, stop.get_token());
    QVERIFY(stream);
    const std::vector<std::int16_t> buffer = toneBuffer();
    stream->write(buffer);
    stream->write(buffer);
    // Both buffers are queued: a third write waits for the device, until the stop.
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(10ms);
        stop.request_stop();
    });
    const auto started = Clock::now();
    stream->write(buffer);
    stream->write(buffer);
    stream->write(buffer);
    const auto waited = Clock::now() - started;
    qInfo("the writes returned %.2f buffer periods after the stop request was made", inPeriods(waited));
    QVERIFY2(inPeriods(waited) < 2.5, "a write went on waiting after the stop request");
    QVERIFY(!stream->failed());
}

void WindowsWaveOutTest::workerStopsWithinABuffer()
{
    const auto waveOut = makeWindowsWaveOut();
    ChannelSettings left, right;
    left.set(Silence, 0, 0, 0.0);
    right.set(Sine, 400, 800, 0.0);
    auto worker = std::make_unique<Worker>(ToneWorker(*waveOut, left, right));
    std::this_thread::sleep_for(500ms);
    QVERIFY2(!worker->finished(), "the worker ended while it should play");
    const auto stopping = Clock::now();
    worker->requestStop();
    worker.reset();
    const auto released = Clock::now() - stopping;
    qInfo("released %.2f buffer periods after the stop request", inPeriods(released));
    QVERIFY2(released < kHangLimit, "releasing the worker hung");
    // The clock moved on: buffers were synthesised, which the device took.
    QVERIFY(right.clock > 0.2);
}

void WindowsWaveOutTest::noServerMeansNoDevice()
{
    const auto waveOut = makeWindowsWaveOut();
    const auto asked = Clock::now();
    QVERIFY2(!waveOut->canOpen(), "with no sound server the wave output counts as usable");
    QVERIFY(Clock::now() - asked < kHangLimit);
    std::stop_source stop;
    QVERIFY(!waveOut->open(kToneFormat, stop.get_token()));
    ChannelSettings left, right;
    right.set(Sine, 400, 800, 0.0);
    Worker worker(ToneWorker(*waveOut, left, right));
    QTRY_VERIFY_WITH_TIMEOUT(worker.finished(), 5000);
    QVERIFY(!worker.escapedException());
}

QTEST_GUILESS_MAIN(WindowsWaveOutTest)
#include "test_windows_wave_out.moc"
