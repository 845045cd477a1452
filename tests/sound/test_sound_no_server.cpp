// Without a sound server, and on a machine without a sound card, ALSA's
// default device can't be opened: the capability check must say so, the
// worker must end at once, and neither may print anything.
#include "platform/wave_out.h"
#include "support/stderr_capture.h"
#include "sound/channel_settings.h"
#include "sound/tone_worker.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <unistd.h>

namespace {
bool machineHasSoundCard()
{
    QFile cards(QStringLiteral("/proc/asound/cards"));
    if (!cards.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = cards.readAll();
    return !text.trimmed().isEmpty() && !text.contains("no soundcards");
}

} // namespace

class SoundNoServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void deviceIsReportedMissing();
    void workerEndsAtOnce();

private:
    QTemporaryDir home_;
};

void SoundNoServerTest::initTestCase()
{
    QVERIFY(home_.isValid());
    // No server can be found or started: an empty runtime directory, no
    // server named anywhere, and a client that may not spawn one.
    QVERIFY(QDir(home_.path()).mkpath(QStringLiteral("runtime")));
    QFile clientConfig(home_.filePath(QStringLiteral("client.conf")));
    QVERIFY(clientConfig.open(QIODevice::WriteOnly));
    clientConfig.write("autospawn = no\n");
    clientConfig.close();
    qputenv("XDG_RUNTIME_DIR", home_.filePath(QStringLiteral("runtime")).toLocal8Bit());
    qputenv("HOME", home_.path().toLocal8Bit());
    qputenv("PULSE_CLIENTCONFIG", clientConfig.fileName().toLocal8Bit());
    for (const char *variable : {"PULSE_SERVER", "PULSE_RUNTIME_PATH", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE",
                                 "DISPLAY", "WAYLAND_DISPLAY"})
        qunsetenv(variable);
}

void SoundNoServerTest::deviceIsReportedMissing()
{
    const auto waveOut = makeAlsaWaveOut();
    StderrCapture capture;
    const bool capable = waveOut->queryCapabilities();
    const QByteArray printed = capture.text();
    if (capable && machineHasSoundCard())
        QSKIP("skipped, because this machine has a sound card, which ALSA's default device reaches without a server");
    QVERIFY(!capable);
    QVERIFY2(printed.isEmpty(), printed.constData());
}

void SoundNoServerTest::workerEndsAtOnce()
{
    const auto waveOut = makeAlsaWaveOut();
    if (machineHasSoundCard() && waveOut->queryCapabilities())
        QSKIP("skipped, because this machine has a sound card, which ALSA's default device reaches without a server");
    ChannelSettings left;
    ChannelSettings right;
    left.set(Silence, 0, 0, 0.0);
    right.set(Sine, 400, 800, 0.0);
    StderrCapture capture;
    auto worker = CreateWorker<ToneWorker>(false, *waveOut, left, right);
    QTRY_VERIFY_WITH_TIMEOUT(worker->Finished(), 5000);
    worker.reset();
    const QByteArray printed = capture.text();
    QVERIFY2(printed.isEmpty(), printed.constData());
    QCOMPARE(alsaOutputFigures().bufferFrames, 0u);
}

QTEST_GUILESS_MAIN(SoundNoServerTest)
#include "test_sound_no_server.moc"
