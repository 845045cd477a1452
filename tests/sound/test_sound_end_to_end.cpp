// Plays the tone through the real ALSA back end into a private PulseAudio
// null sink (tests/harness/with-pulse.sh) and checks what the sink played.
#include "tone_recording.h"

#include "platform/wave_out.h"
#include "sound/channel_settings.h"
#include "sound/service_thread.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using namespace std::chrono_literals;

namespace {
// 997 Hz shares no factor with 44100, so the samples repeat only once a
// second and the alignment can't slip by whole periods.
constexpr std::int32_t kFrequency = 997;
const std::vector<std::int32_t> kLevels{6000, 12100};
constexpr auto kBufferPeriod = std::chrono::microseconds(2048 * 1000000LL / 44100);
constexpr auto kSoundLimit = 5s;
constexpr std::size_t kMaxDroppedFrames = 4096;

std::chrono::duration<double, std::milli> inMilliseconds(std::chrono::steady_clock::duration duration)
{
    return duration;
}

// Releases the worker on another thread, so that a release that hangs
// fails the test instead of holding it until ctest's timeout.
bool releaseWithin(WorkerPtr<TServiceThread> &worker, std::chrono::milliseconds limit,
                   std::chrono::steady_clock::duration &took)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    const auto started = std::chrono::steady_clock::now();
    std::thread releaser([&worker, done] {
        worker.reset();
        done->store(true);
    });
    const auto deadline = started + limit;
    while (!done->load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    took = std::chrono::steady_clock::now() - started;
    if (!done->load()) {
        releaser.detach();
        return false;
    }
    releaser.join();
    return true;
}
} // namespace

class SoundEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void playedToneMatchesTheSynthesisedSamples();
    void serverGoneWhilePlaying_data();
    void serverGoneWhilePlaying();

private:
    void startTone(WorkerPtr<TServiceThread> &worker);

    std::string sink_;
    std::unique_ptr<WaveOut> waveOut_;
    ChannelSettings left_;
    ChannelSettings right_;
};

void SoundEndToEndTest::initTestCase()
{
    sink_ = qEnvironmentVariable("WAVELENGTH_TEST_SINK").toStdString();
    if (sink_.empty())
        QSKIP("skipped, because WAVELENGTH_TEST_SINK is not set: run it under tests/harness/with-pulse.sh");
    waveOut_ = makeAlsaWaveOut();
    QVERIFY2(waveOut_->queryCapabilities(), "ALSA's default device doesn't reach the test's sound server");
}

void SoundEndToEndTest::startTone(WorkerPtr<TServiceThread> &worker)
{
    left_.set(Silence, 0, 0, 0.0);
    right_.set(Sine, kFrequency, kLevels[0], 0.0);
    worker = CreateWorker<TServiceThread>(false, *waveOut_, left_, right_);
}

void SoundEndToEndTest::playedToneMatchesTheSynthesisedSamples()
{
    ToneRecorder recorder;
    std::string error;
    if (!recorder.start(sink_, error))
        QSKIP(qPrintable(QString::fromStdString("skipped, because " + error)));
    QVERIFY2(recorder.waitForDataAfter(std::chrono::steady_clock::now(), std::chrono::steady_clock::now() + kSoundLimit),
             "parecord records nothing");

    WorkerPtr<TServiceThread> worker;
    startTone(worker);
    const auto firstSound = recorder.waitForSound(0, std::chrono::steady_clock::now() + kSoundLimit);
    QVERIFY2(firstSound, "the tone never reached the sink");
    const SteadyTime heard = *recorder.arrivalOf(*firstSound);

    // The recording's own progress paces the test.
    QVERIFY(recorder.waitForDataAfter(heard + 500ms, heard + 500ms + kSoundLimit));
    const SteadyTime changed = std::chrono::steady_clock::now();
    right_.Amplitude.store(kLevels[1], std::memory_order_relaxed);
    QVERIFY(recorder.waitForDataAfter(changed + 500ms, changed + 500ms + kSoundLimit));

    worker->Terminate();
    std::chrono::steady_clock::duration releaseTook{};
    QVERIFY2(releaseWithin(worker, 5000ms, releaseTook), "releasing the worker hung");
    const SteadyTime released = std::chrono::steady_clock::now();
    QVERIFY(recorder.waitForDataAfter(released + 300ms, released + 300ms + kSoundLimit));
    recorder.stop();

    const std::vector<std::int16_t> samples = recorder.samples();
    const ToneMatch match = matchRecordedTone(samples, kFrequency, kLevels, 200, kMaxDroppedFrames);
    const AlsaOutputFigures figures = alsaOutputFigures();
    qInfo("ALSA granted period %u frames, buffer %u frames; %llu recoveries", figures.periodFrames,
          figures.bufferFrames, static_cast<unsigned long long>(figures.recoveries));
    QVERIFY2(match.found, match.mismatch.c_str());
    qInfo("recorded %zu frames of tone, the first %zu frames of the stream dropped by the server", match.toneFrames,
          match.streamStart);
    QVERIFY2(match.leftSilent, "the left channel is not silent");
    // Bit for bit, in one unbroken run across every seam between buffers.
    QVERIFY2(match.mismatch.empty(), match.mismatch.c_str());
    QCOMPARE(match.matchedFrames, match.toneFrames);
    QVERIFY2(match.toneFrames >= 20 * kFramesPerBuffer, qPrintable(QString::number(match.toneFrames)));
    QVERIFY2(match.levelStarts[1], "the changed amplitude was never heard");

    const auto changeHeard = recorder.arrivalOf(*match.levelStarts[1]);
    QVERIFY(changeHeard);
    const auto delay = *changeHeard - changed;
    qInfo("change-to-sound delay: %.1f ms; release took %.1f ms", inMilliseconds(delay).count(),
          inMilliseconds(releaseTook).count());
    QVERIFY(delay > 0s);
    QVERIFY2(delay < 2 * kBufferPeriod + 200ms, qPrintable(QString::number(inMilliseconds(delay).count())));
}

void SoundEndToEndTest::serverGoneWhilePlaying_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("killed") << int(SIGKILL);
    QTest::newRow("hung") << int(SIGSTOP);
}

void SoundEndToEndTest::serverGoneWhilePlaying()
{
    QFETCH(int, signalNumber);
    const pid_t server = static_cast<pid_t>(qEnvironmentVariableIntValue("WAVELENGTH_PULSE_PID"));
    if (server <= 0)
        QSKIP("skipped, because WAVELENGTH_PULSE_PID is not set: run it under tests/harness/with-pulse.sh");

    WorkerPtr<TServiceThread> worker;
    {
        ToneRecorder recorder;
        std::string error;
        if (!recorder.start(sink_, error))
            QSKIP(qPrintable(QString::fromStdString("skipped, because " + error)));
        // A monitor client that has only just connected holds the null sink
        // up for a second or two; only a recording that runs shows the tone.
        QVERIFY(recorder.waitForDataAfter(std::chrono::steady_clock::now(),
                                          std::chrono::steady_clock::now() + kSoundLimit));
        startTone(worker);
        QVERIFY2(recorder.waitForSound(0, std::chrono::steady_clock::now() + kSoundLimit),
                 "the tone never reached the sink");
    }
    const std::uint64_t failuresBefore = alsaOutputFigures().failures;
    const SteadyTime gone = std::chrono::steady_clock::now();
    QCOMPARE(kill(server, signalNumber), 0);

    // The back end gives up after about 2 s without progress at most.
    QTRY_VERIFY_WITH_TIMEOUT(worker->Finished(), 10000);
    qInfo("the worker ended %.0f ms after the server went", inMilliseconds(std::chrono::steady_clock::now() - gone).count());
    std::chrono::steady_clock::duration releaseTook{};
    const bool released = releaseWithin(worker, 5000ms, releaseTook);
    if (signalNumber == SIGSTOP)
        kill(server, SIGCONT);
    QVERIFY2(released, "releasing the worker hung");
    qInfo("release took %.1f ms", inMilliseconds(releaseTook).count());
    QCOMPARE(alsaOutputFigures().failures, failuresBefore + 1);
}

QTEST_GUILESS_MAIN(SoundEndToEndTest)
#include "test_sound_end_to_end.moc"
