// SPDX-License-Identifier: GPL-3.0-or-later
// Without a sound server, and on a machine without a sound card, ALSA's
// default device can't be opened: the open query must say so, the worker
// must end at once, and neither may print anything; with the sound
// category's messages asked for, they say what failed.
#include "audio/wave_out.h"
#include "base/worker_thread.h"
#include "support/category_lines.h"
#include "support/stderr_capture.h"
#include "sound/channel_settings.h"
#include "sound/tone_worker.h"

#include <QFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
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
    void failedOpenIsToldToTheSoundCategory();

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
    const bool capable = waveOut->canOpen();
    const QByteArray printed = capture.text();
    if (capable && machineHasSoundCard())
        QSKIP("skipped, because this machine has a sound card, which ALSA's default device reaches without a server");
    QVERIFY(!capable);
    QVERIFY2(printed.isEmpty(), printed.constData());
}

void SoundNoServerTest::workerEndsAtOnce()
{
    const auto waveOut = makeAlsaWaveOut();
    if (machineHasSoundCard() && waveOut->canOpen())
        QSKIP("skipped, because this machine has a sound card, which ALSA's default device reaches without a server");
    ChannelSettings left;
    ChannelSettings right;
    left.set(Silence, 0, 0, 0.0);
    right.set(Sine, 400, 800, 0.0);
    StderrCapture capture;
    auto worker = std::make_unique<Worker>(ToneWorker(*waveOut, left, right));
    QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), 5000);
    worker.reset();
    const QByteArray printed = capture.text();
    QVERIFY2(printed.isEmpty(), printed.constData());
    QCOMPARE(alsaOutputFigures().bufferFrames, 0u);
}

void SoundNoServerTest::failedOpenIsToldToTheSoundCategory()
{
    const auto waveOut = makeAlsaWaveOut();
    if (machineHasSoundCard() && waveOut->canOpen())
        QSKIP("skipped, because this machine has a sound card, which ALSA's default device reaches without a server");
    ChannelSettings left;
    ChannelSettings right;
    left.set(Silence, 0, 0, 0.0);
    right.set(Sine, 400, 800, 0.0);
    QStringList lines;
    {
        const CategoryLines messages("wavelength-lab.sound");
        QVERIFY(!waveOut->canOpen());
        auto worker = std::make_unique<Worker>(ToneWorker(*waveOut, left, right));
        QTRY_VERIFY_WITH_TIMEOUT(worker->finished(), 5000);
        worker.reset();
        lines = messages.lines();
    }
    const QString all = lines.join(QLatin1Char('\n'));
    qInfo("the sound category said:\n%s", qPrintable(all));
    // What failed, and ALSA's reason for it, for the query and the worker alike.
    const QString openFailed = QStringLiteral("could not open ALSA's \"default\" PCM for playing: ");
    QVERIFY2(lines.filter(openFailed).size() >= 2, qPrintable(all));
    for (const QString &line : lines.filter(openFailed))
        QVERIFY2(line.size() > openFailed.size(), qPrintable(line));
    QVERIFY2(lines.contains(QStringLiteral("no tone: the sound output could not be opened")), qPrintable(all));
}

QTEST_GUILESS_MAIN(SoundNoServerTest)
#include "test_sound_no_server.moc"
