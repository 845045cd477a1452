// SPDX-License-Identifier: GPL-3.0-or-later
// Plays the tone through the real ALSA back end into the null sink of a
// private sound server, PulseAudio or PipeWire (tests/harness/with-pulse.sh),
// and checks what the sink played.
#include "tone_recording.h"

#include "audio/wave_out.h"
#include "base/worker_thread.h"
#include "sound/channel_settings.h"
#include "sound/tone_worker.h"

#include <QFile>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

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
bool releaseWithin(std::unique_ptr<Worker> &worker, std::chrono::milliseconds limit,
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

// The process state letter from /proc, or 0 once it is gone.
char processState(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const qsizetype nameEnd = text.lastIndexOf(')');
    return nameEnd >= 0 && nameEnd + 2 < text.size() ? text.at(nameEnd + 2) : char(0);
}

// The daemon is not our child: once dead it may linger as a zombie.
bool processGone(pid_t pid)
{
    const char state = processState(pid);
    return state == 0 || state == 'Z' || state == 'X';
}

// SIGSTOP is delivered asynchronously; the test goes on once it has taken hold.
bool stopProcess(pid_t pid)
{
    if (kill(pid, SIGSTOP) != 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (processState(pid) != 'T' && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return processState(pid) == 'T';
}

// Lets a stopped server go on, however the test ends.
struct ContinueAtEnd {
    pid_t pid;
    ~ContinueAtEnd() { kill(pid, SIGCONT); }
};

// Spawned rather than forked, as ThreadSanitizer allows no fork in a process with threads.
pid_t spawn(const std::vector<std::string> &arguments, const std::vector<std::string> &extraEnvironment)
{
    std::vector<std::string> owned(arguments);
    std::vector<char *> argv;
    for (std::string &argument : owned)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const auto nameOf = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> environmentStrings(extraEnvironment);
    for (char **entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const bool replaced = std::any_of(extraEnvironment.begin(), extraEnvironment.end(),
                                          [&](const std::string &extra) { return nameOf(extra) == nameOf(text); });
        if (!replaced)
            environmentStrings.push_back(text);
    }
    std::vector<char *> envp;
    for (std::string &entry : environmentStrings)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
        return -1;
    return pid;
}

// The exit code, or -1 when it doesn't end in time (it is killed then) or dies of a signal.
int waitForExit(pid_t pid, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A new server of the kind tests/harness/with-pulse.sh runs, on the runtime
// directory and with the null sink of the one the test killed; the harness
// stops it at its end, with the rest.
bool startServerAgain(QString &error)
{
    const QString harness = qEnvironmentVariable("WAVELENGTH_PULSE_HARNESS");
    if (harness.isEmpty()) {
        error = QStringLiteral("WAVELENGTH_PULSE_HARNESS is not set: run it under tests/harness/with-pulse.sh");
        return false;
    }
    const pid_t pid = spawn({harness.toStdString(), "--again"}, {});
    // The harness bounds each of its own waits; this only keeps a hang from
    // running into ctest's timeout.
    const int exitCode = pid > 0 ? waitForExit(pid, 60000ms) : -1;
    if (exitCode != 0) {
        error = QStringLiteral("the %1 server could not be started again (with-pulse.sh --again: %2)")
                    .arg(qEnvironmentVariable("WAVELENGTH_SOUND_SERVER"))
                    .arg(exitCode);
        return false;
    }
    return true;
}

// Waits, at most until the deadline, for a recorded right sample other than
// 0 that arrived after `after`; returns when that sample arrived.
std::optional<SteadyTime> soundArrivingAfter(const ToneRecorder &recorder, SteadyTime after, SteadyTime deadline)
{
    std::size_t from = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto frame = recorder.waitForSound(from, deadline);
        if (!frame)
            return std::nullopt;
        const auto arrived = recorder.arrivalOf(*frame);
        if (arrived && *arrived > after)
            return arrived;
        from = *frame + 1;
    }
    return std::nullopt;
}
} // namespace

class SoundEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void playedToneMatchesTheSynthesisedSamples();
    void serverGoneWhilePlaying_data();
    void serverGoneWhilePlaying();
    void releaseWithTheServerStopped_data();
    void releaseWithTheServerStopped();
    void capabilityQueryWithTheServerStopped();
    void toneComesBackWithTheServer_data();
    void toneComesBackWithTheServer();

private:
    void startTone(std::unique_ptr<Worker> &worker);
    // Starts the tone with a recording running and waits until it is heard.
    void startHeardTone(ToneRecorder &recorder, std::unique_ptr<Worker> &worker);
    pid_t serverPid() const;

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
    QVERIFY2(waveOut_->canOpen(), "ALSA's default device doesn't reach the test's sound server");
}

void SoundEndToEndTest::startTone(std::unique_ptr<Worker> &worker)
{
    left_.set(Silence, 0, 0, 0.0);
    right_.set(Sine, kFrequency, kLevels[0], 0.0);
    worker = std::make_unique<Worker>(ToneWorker(*waveOut_, left_, right_));
}

void SoundEndToEndTest::startHeardTone(ToneRecorder &recorder, std::unique_ptr<Worker> &worker)
{
    std::string error;
    if (!recorder.start(sink_, error))
        QSKIP(qPrintable(QString::fromStdString("skipped, because " + error)));
    // A monitor client that has only just connected holds the null sink
    // up for a second or two; only a recording that runs shows the tone.
    QVERIFY(
        recorder.waitForDataAfter(std::chrono::steady_clock::now(), std::chrono::steady_clock::now() + kSoundLimit));
    startTone(worker);
    QVERIFY2(recorder.waitForSound(0, std::chrono::steady_clock::now() + kSoundLimit),
             "the tone never reached the sink");
}

pid_t SoundEndToEndTest::serverPid() const
{
    return static_cast<pid_t>(qEnvironmentVariableIntValue("WAVELENGTH_PULSE_PID"));
}

void SoundEndToEndTest::playedToneMatchesTheSynthesisedSamples()
{
    ToneRecorder recorder;
    std::string error;
    if (!recorder.start(sink_, error))
        QSKIP(qPrintable(QString::fromStdString("skipped, because " + error)));
    QVERIFY2(
        recorder.waitForDataAfter(std::chrono::steady_clock::now(), std::chrono::steady_clock::now() + kSoundLimit),
        "parecord records nothing");

    std::unique_ptr<Worker> worker;
    startTone(worker);
    const auto firstSound = recorder.waitForSound(0, std::chrono::steady_clock::now() + kSoundLimit);
    QVERIFY2(firstSound, "the tone never reached the sink");
    const SteadyTime heard = *recorder.arrivalOf(*firstSound);

    // The recording's own progress paces the test.
    QVERIFY(recorder.waitForDataAfter(heard + 500ms, heard + 500ms + kSoundLimit));
    const SteadyTime changed = std::chrono::steady_clock::now();
    right_.amplitude.store(kLevels[1], std::memory_order_relaxed);
    QVERIFY(recorder.waitForDataAfter(changed + 500ms, changed + 500ms + kSoundLimit));

    worker->requestStop();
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
    const pid_t server = serverPid();
    if (server <= 0)
        QSKIP("skipped, because WAVELENGTH_PULSE_PID is not set: run it under tests/harness/with-pulse.sh");

    std::unique_ptr<Worker> worker;
    {
        ToneRecorder recorder;
        startHeardTone(recorder, worker);
        if (QTest::currentTestFailed() || !worker)
            return;
    }
    const std::uint64_t failuresBefore = alsaOutputFigures().failures;
    const std::uint64_t recoveriesBefore = alsaOutputFigures().recoveries;
    const SteadyTime gone = std::chrono::steady_clock::now();
    QCOMPARE(kill(server, signalNumber), 0);
    const ContinueAtEnd continueAtEnd{server};

    // The back end gives up after about 2 s without progress at most; the
    // worker then keeps trying to open the device again.
    QTRY_VERIFY_WITH_TIMEOUT(alsaOutputFigures().failures > failuresBefore, 10000);
    const std::uint64_t recoveries = alsaOutputFigures().recoveries - recoveriesBefore;
    qInfo("the device was given up %.0f ms after the server went, after %llu recoveries",
          inMilliseconds(std::chrono::steady_clock::now() - gone).count(), static_cast<unsigned long long>(recoveries));
    // A stream that fails again at once after each recovery must not spin:
    // a recovery a wait slice at most, for 2 s.
    QVERIFY2(recoveries <= 30,
             qPrintable(QStringLiteral("%1 recoveries before the stream was given up").arg(recoveries)));
    std::this_thread::sleep_for(2 * ToneWorker::kReopenInterval);
    QVERIFY(!worker->finished());
    std::chrono::steady_clock::duration releaseTook{};
    QVERIFY2(releaseWithin(worker, 2000ms, releaseTook), "releasing the worker took longer than 2 s");
    qInfo("release took %.1f ms", inMilliseconds(releaseTook).count());
    QCOMPARE(alsaOutputFigures().failures, failuresBefore + 1);
}

void SoundEndToEndTest::releaseWithTheServerStopped_data()
{
    QTest::addColumn<int>("stoppedForMs");
    // Before the back end has noticed anything, and once it has given the
    // device up and is opening it again.
    QTest::newRow("at once") << 100;
    QTest::newRow("after the device was given up") << 3000;
}

void SoundEndToEndTest::releaseWithTheServerStopped()
{
    QFETCH(int, stoppedForMs);
    const pid_t server = serverPid();
    if (server <= 0)
        QSKIP("skipped, because WAVELENGTH_PULSE_PID is not set: run it under tests/harness/with-pulse.sh");

    std::unique_ptr<Worker> worker;
    {
        ToneRecorder recorder;
        startHeardTone(recorder, worker);
        if (QTest::currentTestFailed() || !worker)
            return;
    }
    QVERIFY(stopProcess(server));
    const ContinueAtEnd continueAtEnd{server};
    std::this_thread::sleep_for(std::chrono::milliseconds(stoppedForMs));

    worker->requestStop();
    std::chrono::steady_clock::duration releaseTook{};
    const bool released = releaseWithin(worker, 2000ms, releaseTook);
    qInfo("release with the server stopped took %.1f ms; %llu underruns or suspends mended",
          inMilliseconds(releaseTook).count(), static_cast<unsigned long long>(alsaOutputFigures().recoveries));
    QVERIFY2(released, "releasing the worker took longer than 2 s");
}

void SoundEndToEndTest::capabilityQueryWithTheServerStopped()
{
    const pid_t server = serverPid();
    if (server <= 0)
        QSKIP("skipped, because WAVELENGTH_PULSE_PID is not set: run it under tests/harness/with-pulse.sh");

    QVERIFY(stopProcess(server));
    {
        const ContinueAtEnd continueAtEnd{server};
        const SteadyTime asked = std::chrono::steady_clock::now();
        const bool answered = waveOut_->canOpen();
        const auto took = std::chrono::steady_clock::now() - asked;
        qInfo("the capability query with the server stopped took %.1f ms", inMilliseconds(took).count());
        QVERIFY2(!answered, "a stopped server counted as a usable device");
        QVERIFY2(took < 1500ms, qPrintable(QString::number(inMilliseconds(took).count())));
    }
    // The server goes on, and the device counts as usable again.
    QTRY_VERIFY_WITH_TIMEOUT(waveOut_->canOpen(), 10000);
}

void SoundEndToEndTest::toneComesBackWithTheServer_data()
{
    QTest::addColumn<bool>("restarted");
    QTest::newRow("server killed and started again") << true;
    QTest::newRow("server stalled") << false;
}

void SoundEndToEndTest::toneComesBackWithTheServer()
{
    QFETCH(bool, restarted);
    const pid_t server = serverPid();
    if (server <= 0)
        QSKIP("skipped, because WAVELENGTH_PULSE_PID is not set: run it under tests/harness/with-pulse.sh");

    std::unique_ptr<Worker> worker;
    auto recorder = std::make_unique<ToneRecorder>();
    startHeardTone(*recorder, worker);
    if (QTest::currentTestFailed() || !worker)
        return;
    const std::uint64_t failuresBefore = alsaOutputFigures().failures;
    const std::uint64_t opensBefore = alsaOutputFigures().opens;

    SteadyTime back;
    if (restarted) {
        QCOMPARE(kill(server, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(server), 5000);
        recorder.reset();
        QString error;
        QVERIFY2(startServerAgain(error), qPrintable(error));
        back = std::chrono::steady_clock::now();
        recorder = std::make_unique<ToneRecorder>();
        std::string recorderError;
        QVERIFY2(recorder->start(sink_, recorderError), recorderError.c_str());
    } else {
        QVERIFY(stopProcess(server));
        const ContinueAtEnd continueAtEnd{server};
        // Held until the device has been given up (about 2 s), and the
        // reopening is waiting on the stopped server.
        QTRY_VERIFY_WITH_TIMEOUT(alsaOutputFigures().failures > failuresBefore, 10000);
        std::this_thread::sleep_for(1s);
        back = std::chrono::steady_clock::now();
    }

    // Nothing is done here: the worker opens the device again by itself.
    QTRY_VERIFY_WITH_TIMEOUT(alsaOutputFigures().opens > opensBefore, 5000);
    const SteadyTime reopened = std::chrono::steady_clock::now();
    QVERIFY(recorder->waitForDataAfter(back, back + kSoundLimit));
    qInfo("the recording ran %.0f ms after the server was back",
          inMilliseconds(std::chrono::steady_clock::now() - back).count());
    const auto heard = soundArrivingAfter(*recorder, reopened, reopened + kSoundLimit);
    QVERIFY2(heard, "the tone never came back");
    qInfo("device given up %llu time(s); opened again %.0f ms and heard again %.0f ms after the server was back",
          static_cast<unsigned long long>(alsaOutputFigures().failures - failuresBefore),
          inMilliseconds(reopened - back).count(), inMilliseconds(*heard - back).count());
    QVERIFY(alsaOutputFigures().failures > failuresBefore);
    QVERIFY2(*heard - back < 3s, qPrintable(QString::number(inMilliseconds(*heard - back).count())));
    // It goes on playing, not a remnant of the old stream.
    QVERIFY(recorder->waitForDataAfter(*heard + 1s, *heard + 1s + kSoundLimit));
    QVERIFY(soundArrivingAfter(*recorder, *heard + 1s, *heard + 1s + kSoundLimit));

    std::chrono::steady_clock::duration releaseTook{};
    QVERIFY2(releaseWithin(worker, 2000ms, releaseTook), "releasing the worker took longer than 2 s");
    qInfo("release took %.1f ms", inMilliseconds(releaseTook).count());
    recorder.reset();
}

QTEST_GUILESS_MAIN(SoundEndToEndTest)
#include "test_sound_end_to_end.moc"
