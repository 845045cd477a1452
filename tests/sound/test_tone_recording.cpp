// SPDX-License-Identifier: GPL-3.0-or-later
// The checker that the end-to-end tests rely on must itself catch a missing
// or altered frame; these recordings are made up from the synthesised tone.
#include "tone_recording.h"

#include <QTest>

namespace {
constexpr std::int32_t kFrequency = 997;
const std::vector<std::int32_t> kLevels{6000, 12100};
constexpr std::size_t kLeadingSilence = 300;
constexpr std::size_t kBuffers = 10;
} // namespace

class ToneRecordingTest : public QObject {
    Q_OBJECT

private slots:
    void matchRecordedTone_data();
    void matchRecordedTone();
};

void ToneRecordingTest::matchRecordedTone_data()
{
    QTest::addColumn<int>("dropped");      // stream frames the server never played
    QTest::addColumn<int>("changeBuffer"); // first buffer at the second level
    QTest::addColumn<int>("streamEnd");    // stream frame at which the sound is cut off
    QTest::addColumn<int>("removeFrame");  // stream frame left out of the recording, or -1
    QTest::addColumn<int>("alterFrame");   // stream frame whose right sample is off by one, or -1
    QTest::addColumn<bool>("leftNoise");
    QTest::addColumn<bool>("matches");

    const int all = int(kBuffers * kFramesPerBuffer);
    QTest::newRow("whole tone") << 0 << 4 << all << -1 << -1 << false << true;
    QTest::newRow("first frames dropped") << 37 << 4 << all << -1 << -1 << false << true;
    QTest::newRow("cut off inside a buffer") << 0 << 4 << all - 1000 << -1 << -1 << false << true;
    QTest::newRow("frame missing at a seam") << 0 << 4 << all << int(3 * kFramesPerBuffer) << -1 << false << false;
    QTest::newRow("frame missing inside a buffer") << 0 << 4 << all << 5000 << -1 << false << false;
    QTest::newRow("sample altered") << 0 << 4 << all << -1 << 9000 << false << false;
    QTest::newRow("left channel not silent") << 0 << 4 << all << -1 << -1 << true << true;
}

void ToneRecordingTest::matchRecordedTone()
{
    QFETCH(int, dropped);
    QFETCH(int, changeBuffer);
    QFETCH(int, streamEnd);
    QFETCH(int, removeFrame);
    QFETCH(int, alterFrame);
    QFETCH(bool, leftNoise);
    QFETCH(bool, matches);

    std::vector<std::size_t> levelOfBuffer(kBuffers, 0);
    for (std::size_t b = std::size_t(changeBuffer); b < kBuffers; ++b)
        levelOfBuffer[b] = 1;
    const std::vector<std::int16_t> right = synthesiseRightChannel(kFrequency, kLevels, levelOfBuffer);

    std::vector<std::int16_t> stereo(2 * kLeadingSilence, 0);
    for (int f = dropped; f < streamEnd; ++f) {
        if (f == removeFrame)
            continue;
        stereo.push_back(0);
        stereo.push_back(static_cast<std::int16_t>(right[std::size_t(f)] + (f == alterFrame ? 1 : 0)));
    }
    stereo.resize(stereo.size() + 2 * 500, 0);
    if (leftNoise)
        stereo[2 * (kLeadingSilence + 100)] = 1;

    const ToneMatch match = ::matchRecordedTone(stereo, kFrequency, kLevels, 100, 4096);
    QVERIFY2(match.found, match.mismatch.c_str());
    QCOMPARE(match.streamStart, std::size_t(dropped));
    QCOMPARE(match.leftSilent, !leftNoise);
    QCOMPARE(match.mismatch.empty(), matches);
    QCOMPARE(match.matchedFrames == match.toneFrames, matches);
    if (matches) {
        QCOMPARE(match.recordingStart, kLeadingSilence);
        QVERIFY(match.levelStarts[1]);
        QCOMPARE(*match.levelStarts[1], kLeadingSilence + std::size_t(changeBuffer) * kFramesPerBuffer - dropped);
    }
}

QTEST_APPLESS_MAIN(ToneRecordingTest)
#include "test_tone_recording.moc"
