// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound/channel_settings.h"
#include "sound/tone.h"

#include <QTest>

#include <bit>
#include <cstdint>
#include <vector>

namespace {
constexpr std::int16_t kSentinel = 0x5A5A;
// Room past the samples a call may write, to catch writes beyond them.
constexpr int kGuardSamples = 16;
constexpr double kOneBuffer = 0.046439909297052155;
constexpr double kTwoBuffers = 0.09287981859410431;

enum class Shape { Any, AllZero, PlusOrMinusAmplitude, Untouched };

// Doubles are compared bit for bit: QCOMPARE would forgive the last digits.
QByteArray describe(double value)
{
    return QByteArray::number(value, 'g', 17);
}

#define COMPARE_EXACTLY(actual, expected)                                                                              \
    QVERIFY2(std::bit_cast<std::uint64_t>(double(actual)) == std::bit_cast<std::uint64_t>(double(expected)),           \
             "got " + describe(actual) + ", expected " + describe(expected))

std::vector<std::int16_t> sentinelBuffer(int samples)
{
    return std::vector<std::int16_t>(static_cast<std::size_t>(samples + kGuardSamples), kSentinel);
}
} // namespace

Q_DECLARE_METATYPE(Shape)

class ToneTest : public QObject {
    Q_OBJECT

private slots:
    void fillChannel_data();
    void fillChannel();
    void consecutiveCallsMatchOneLongCall();
    void interleaveChannels_data();
    void interleaveChannels();
    void silentLeftChannelLeavesEvenValuesZero();
};

void ToneTest::fillChannel_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("frequency");
    QTest::addColumn<int>("amplitude");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("timeBefore");
    QTest::addColumn<QList<int>>("firstSamples");
    QTest::addColumn<Shape>("shape");
    QTest::addColumn<double>("timeAfter");

    QTest::newRow("sine 1000 Hz, 8000") << int(Sine) << 1000 << 8000 << 4096 << 0.0
                                        << QList<int>{0, 1136, 2249, 3316, 4316, 5229} << Shape::Any << kOneBuffer;
    QTest::newRow("sine 400 Hz, 800") << int(Sine) << 400 << 800 << 4096 << 0.0 << QList<int>{0, 46, 91, 136, 181, 225}
                                      << Shape::Any << kOneBuffer;
    QTest::newRow("sine, second buffer") << int(Sine) << 1000 << 8000 << 4096 << kOneBuffer
                                         << QList<int>{2949, 1863, 740} << Shape::Any << kTwoBuffers;
    QTest::newRow("silence resets the clock")
        << int(Silence) << 1000 << 8000 << 4096 << 5.0 << QList<int>{} << Shape::AllZero << 0.0;
    QTest::newRow("kind 3 touches nothing")
        << 3 << 1000 << 8000 << 4096 << 1.25 << QList<int>{} << Shape::Untouched << 1.25;
    QTest::newRow("kind -1 touches nothing")
        << -1 << 1000 << 8000 << 4096 << 1.25 << QList<int>{} << Shape::Untouched << 1.25;
    QTest::newRow("amplitude 0") << int(Sine) << 1000 << 0 << 4096 << 0.0 << QList<int>{} << Shape::AllZero
                                 << kOneBuffer;
    QTest::newRow("frequency 0") << int(Sine) << 0 << 8000 << 4096 << 0.0 << QList<int>{} << Shape::AllZero
                                 << kOneBuffer;
    QTest::newRow("square 8000") << int(Square) << 1000 << 8000 << 4096 << 0.0 << QList<int>{8000}
                                 << Shape::PlusOrMinusAmplitude << kOneBuffer;
    QTest::newRow("sine, count 0") << int(Sine) << 1000 << 8000 << 0 << 0.5 << QList<int>{} << Shape::Untouched << 0.5;
    QTest::newRow("sine, count 1") << int(Sine) << 1000 << 8000 << 1 << 0.5 << QList<int>{} << Shape::Untouched << 0.5;
    QTest::newRow("square, count 1") << int(Square) << 1000 << 8000 << 1 << 0.5 << QList<int>{} << Shape::Untouched
                                     << 0.5;
    QTest::newRow("silence, count 0") << int(Silence) << 1000 << 8000 << 0 << 0.5 << QList<int>{} << Shape::Untouched
                                      << 0.0;
    QTest::newRow("silence, count 1") << int(Silence) << 1000 << 8000 << 1 << 0.5 << QList<int>{} << Shape::Untouched
                                      << 0.0;
}

void ToneTest::fillChannel()
{
    QFETCH(int, kind);
    QFETCH(int, frequency);
    QFETCH(int, amplitude);
    QFETCH(int, count);
    QFETCH(double, timeBefore);
    QFETCH(QList<int>, firstSamples);
    QFETCH(Shape, shape);
    QFETCH(double, timeAfter);

    const int samples = count / 2;
    std::vector<std::int16_t> buffer = sentinelBuffer(samples);
    double time = timeBefore;
    synthesizeChannel(buffer.data(), kind, frequency, amplitude, count, time);

    COMPARE_EXACTLY(time, timeAfter);
    for (qsizetype k = 0; k < firstSamples.size(); ++k)
        QCOMPARE(int(buffer[static_cast<std::size_t>(k)]), firstSamples[k]);
    for (int k = 0; k < samples; ++k) {
        const int sample = buffer[static_cast<std::size_t>(k)];
        switch (shape) {
        case Shape::Any:
            break;
        case Shape::AllZero:
            QCOMPARE(sample, 0);
            break;
        case Shape::PlusOrMinusAmplitude:
            QVERIFY2(sample == amplitude || sample == -amplitude, qPrintable(QString::number(sample)));
            break;
        case Shape::Untouched:
            QCOMPARE(sample, int(kSentinel));
            break;
        }
    }
    for (std::size_t k = static_cast<std::size_t>(samples); k < buffer.size(); ++k)
        QCOMPARE(buffer[k], kSentinel);
}

void ToneTest::consecutiveCallsMatchOneLongCall()
{
    std::vector<std::int16_t> twoCalls(4096);
    double twoCallsTime = 0.0;
    synthesizeChannel(twoCalls.data(), Sine, 1000, 8000, 4096, twoCallsTime);
    synthesizeChannel(twoCalls.data() + 2048, Sine, 1000, 8000, 4096, twoCallsTime);

    std::vector<std::int16_t> oneCall(4096);
    double oneCallTime = 0.0;
    synthesizeChannel(oneCall.data(), Sine, 1000, 8000, 8192, oneCallTime);

    QCOMPARE(twoCalls, oneCall);
    QCOMPARE(twoCalls[2048], std::int16_t(2949));
    QCOMPARE(twoCalls[2049], std::int16_t(1863));
    QCOMPARE(twoCalls[2050], std::int16_t(740));
    COMPARE_EXACTLY(twoCallsTime, kTwoBuffers);
    COMPARE_EXACTLY(oneCallTime, kTwoBuffers);
}

void ToneTest::interleaveChannels_data()
{
    QTest::addColumn<QList<int>>("left");
    QTest::addColumn<QList<int>>("right");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<int>>("stereo");

    QTest::newRow("three frames") << QList<int>{1, 2, 3} << QList<int>{10, 20, 30} << 6
                                  << QList<int>{1, 10, 2, 20, 3, 30};
    QTest::newRow("odd count ends on a left value")
        << QList<int>{1, 2, 3} << QList<int>{10, 20, 30} << 5 << QList<int>{1, 10, 2, 20, 3};
    QTest::newRow("negative samples") << QList<int>{-1, -32768} << QList<int>{32767, -2} << 4
                                      << QList<int>{-1, 32767, -32768, -2};
    QTest::newRow("count 0") << QList<int>{1, 2, 3} << QList<int>{10, 20, 30} << 0 << QList<int>{};
}

void ToneTest::interleaveChannels()
{
    QFETCH(QList<int>, left);
    QFETCH(QList<int>, right);
    QFETCH(int, count);
    QFETCH(QList<int>, stereo);

    const std::vector<std::int16_t> leftSamples(left.begin(), left.end());
    const std::vector<std::int16_t> rightSamples(right.begin(), right.end());
    std::vector<std::int16_t> output = sentinelBuffer(count);
    ::interleaveChannels(output.data(), leftSamples.data(), rightSamples.data(), count);

    for (int i = 0; i < count; ++i)
        QCOMPARE(int(output[static_cast<std::size_t>(i)]), stereo[i]);
    for (std::size_t i = static_cast<std::size_t>(count); i < output.size(); ++i)
        QCOMPARE(output[i], kSentinel);
}

void ToneTest::silentLeftChannelLeavesEvenValuesZero()
{
    ChannelSettings left;
    ChannelSettings right;
    left.set(Silence, 0, 0, 0.0);
    right.set(Sine, 400, 800, 0.0);
    std::vector<std::int16_t> leftBuffer(2048, kSentinel);
    std::vector<std::int16_t> rightBuffer(2048, kSentinel);
    std::vector<std::int16_t> stereo(4096, kSentinel);

    synthesizeChannel(leftBuffer.data(), left.kind, left.frequency, left.amplitude, 4096, left.clock);
    synthesizeChannel(rightBuffer.data(), right.kind, right.frequency, right.amplitude, 4096, right.clock);
    ::interleaveChannels(stereo.data(), leftBuffer.data(), rightBuffer.data(), 4096);

    int nonZeroRight = 0;
    for (std::size_t i = 0; i < stereo.size(); i += 2) {
        QCOMPARE(stereo[i], std::int16_t(0));
        QCOMPARE(stereo[i + 1], rightBuffer[i / 2]);
        nonZeroRight += stereo[i + 1] != 0;
    }
    QVERIFY(nonZeroRight > 2000);
    COMPARE_EXACTLY(left.clock, 0.0);
}

QTEST_APPLESS_MAIN(ToneTest)
#include "test_tone.moc"
