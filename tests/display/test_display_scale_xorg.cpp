// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop's Xft.dpi as `xrdb -merge` sets it, read back through the X
// server, and the whole scale decision run the way the lab's main() runs it,
// with Qt then drawing the window on the dummy Xorg.

#include "display/display_scale.h"

#include <QProcess>
#include <QtTest>

#include <cstdio>

namespace {

constexpr int kHangBoundMs = 30000;

struct Run {
    bool ok = false;
    QByteArray out;
    QByteArray errors;
};

Run run(const QString &program, const QStringList &arguments, const QByteArray &input = {},
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(kHangBoundMs))
        return {false, {}, process.errorString().toLocal8Bit()};
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(kHangBoundMs)) {
        process.kill();
        process.waitForFinished(kHangBoundMs);
        return {false, {}, "did not finish"};
    }
    return {process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// Leaves the server's resources as the harness made them: with no Xft.dpi.
bool setDpi(int dpi)
{
    if (!run("xrdb", {"-remove"}).ok)
        return false;
    return dpi == 0 || run("xrdb", {"-merge"}, "Xft.dpi: " + QByteArray::number(dpi) + "\n").ok;
}

} // namespace

class TestDisplayScaleXorg : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { setDpi(0); }
    void readDpi_data();
    void readDpi();
    void windowSize_data();
    void windowSize();
};

void TestDisplayScaleXorg::readDpi_data()
{
    QTest::addColumn<int>("dpi");
    QTest::newRow("none") << 0;
    QTest::newRow("120") << 120;
    QTest::newRow("144") << 144;
    QTest::newRow("192") << 192;
}

void TestDisplayScaleXorg::readDpi()
{
    QFETCH(int, dpi);
    QVERIFY(setDpi(dpi));
    QCOMPARE(readXftDpi(), dpi);
    QCOMPARE(readXftDpi(":99999"), 0);
}

void TestDisplayScaleXorg::windowSize_data()
{
    // request: the size the probe switches to; 1111x777 has no mode, so the
    // screen stays at 1280x1024. policy: the user's own
    // QT_SCALE_FACTOR_ROUNDING_POLICY, empty for none.
    QTest::addColumn<int>("dpi");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("policy");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("unscaled, switched") << 0 << "1024x768"
                                        << "" << QByteArray("1 992x669");
    QTest::newRow("120 dpi, switched") << 120 << "1024x768"
                                       << "" << QByteArray("1 992x669");
    QTest::newRow("144 dpi, switched") << 144 << "1024x768"
                                       << "" << QByteArray("1 992x669");
    QTest::newRow("192 dpi, switched") << 192 << "1024x768"
                                       << "" << QByteArray("1 992x669");
    QTest::newRow("120 dpi, no such mode: its own scale") << 120 << "1111x777"
                                                          << "" << QByteArray("1.25 1240x836");
    QTest::newRow("192 dpi, no such mode: the largest that fits") << 192 << "1111x777"
                                                                  << "" << QByteArray("1.25 1240x836");
    QTest::newRow("unscaled, no such mode") << 0 << "1111x777"
                                            << "" << QByteArray("1 992x669");
    // Rounded, 1.25 would be 1: the lab's factor holds against the user's policy.
    QTest::newRow("120 dpi, no such mode, the user rounds") << 120 << "1111x777"
                                                            << "Round" << QByteArray("1.25 1240x836");
    QTest::newRow("144 dpi, no such mode, the user rounds down") << 144 << "1111x777"
                                                                 << "Floor" << QByteArray("1.25 1240x836");
}

void TestDisplayScaleXorg::windowSize()
{
    QFETCH(int, dpi);
    QFETCH(QString, request);
    QFETCH(QString, policy);
    QFETCH(QByteArray, expected);
    QVERIFY(setDpi(dpi));
    // A runtime folder of its own, as a session has, so that Qt has nothing to say about that.
    const QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    environment.remove(QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY"));
    if (!policy.isEmpty())
        environment.insert(QStringLiteral("QT_SCALE_FACTOR_ROUNDING_POLICY"), policy);
    const Run probe = run(QStringLiteral(DISPLAY_SCALE_PROBE), {request}, {}, environment);
    QVERIFY2(probe.ok, probe.errors.constData());
    QCOMPARE(probe.out.trimmed(), expected);
    // Nothing of Qt's at start, such as the rounding policy coming too late.
    QCOMPARE(probe.errors, QByteArray());
}

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const char *why = nullptr;
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        why = "DISPLAY is not set (run it through tests/harness/with-xorg.sh)";
    else if (!run("xrdb", {"-version"}).ok && !run("xrdb", {"-query"}).ok)
        why = "xrdb (x11-xserver-utils) is needed to set Xft.dpi";
    if (why) {
        std::printf("skipped, because %s\n", why);
        return 77;
    }
    TestDisplayScaleXorg test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_display_scale_xorg.moc"
