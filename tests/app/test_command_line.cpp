// SPDX-License-Identifier: GPL-3.0-or-later
// The program itself, started with its options and no display at all. Its
// own options are answered before it claims its lock, switches the display
// or starts Qt's GUI: with the lock held by this test, a program that went
// on would wait for it and say another copy runs; without a display, Qt's
// GUI would fail to start. Qt's own options still reach Qt.

#include "desktop/linux/single_instance.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
constexpr char kWaylandDisplay[] = "wavelength-lab-command-line-test";

struct Run {
    int status = -1;
    QString out;
    QString err;
};
} // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QVERIFY(runtimeDir_.isValid()); }

    void answeredBeforeAnythingElse_data()
    {
        const QString usage = QStringLiteral("Usage: wavelength-lab [options]\n");
        const QString version = QStringLiteral("wavelength-lab " LAB_VERSION "\n");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        // out: what standard output begins with; err: what standard error holds, all of it.
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QString();
        QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QString();
        QTest::newRow("--version") << QStringList{"--version"} << 0 << version << QString();
        QTest::newRow("-v") << QStringList{"-v"} << 0 << version << QString();
        QTest::newRow("Qt's options are no unknown ones")
            << QStringList{"-platform", "offscreen", "-style=Fusion", "-reverse", "--version"} << 0 << version
            << QString();
        const QString bogus = QStringLiteral("wavelength-lab: Unknown option 'bogus'.\nTry 'wavelength-lab --help'.\n");
        QTest::newRow("--bogus") << QStringList{"--bogus"} << 2 << QString() << bogus;
        QTest::newRow("--bogus after --version") << QStringList{"--version", "--bogus"} << 2 << QString() << bogus;
        QTest::newRow("--bogus among Qt's options")
            << QStringList{"-platform", "offscreen", "--bogus"} << 2 << QString() << bogus;
        QTest::newRow("a Qt option without its value")
            << QStringList{"-platform"} << 2 << QString()
            << QStringLiteral("wavelength-lab: Missing value after '-platform'.\nTry 'wavelength-lab --help'.\n");
    }
    void answeredBeforeAnythingElse()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        LinuxSingleInstance lock(lockDirectoryForTheLab(), lockName());
        QVERIFY(lock.claim(0ms) == Claim::Held);

        const Run run = runToEnd(arguments);
        QCOMPARE(run.err, err);
        QCOMPARE(run.status, status);
        QVERIFY2(run.out.startsWith(out), qPrintable(run.out));
        if (out.isEmpty())
            QCOMPARE(run.out, QString());
    }

    void theHelpTellsHowToTurnOnTheDiagnostics()
    {
        const Run run = runToEnd({"--help"});
        QCOMPARE(run.status, 0);
        for (const char *line :
             {"-h, --help", "-v, --version", "-platform", "QT_LOGGING_RULES='wavelength-lab.*=true' wavelength-lab"})
            QVERIFY2(run.out.contains(QLatin1String(line)), line);
    }

    void noDisplayIsSaidPlainly_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("display");
        QTest::newRow("no DISPLAY, a Wayland name nobody serves") << QStringList{} << QString();
        QTest::newRow("an X display nobody serves") << QStringList{} << QStringLiteral(":93");
        QTest::newRow("-platform xcb without DISPLAY") << QStringList{"-platform", "xcb"} << QString();
        QTest::newRow("-display nobody serves") << QStringList{"-display", ":93"} << QString();
    }
    void noDisplayIsSaidPlainly()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, display);
        QProcessEnvironment environment = this->environment();
        if (!display.isEmpty())
            environment.insert(QStringLiteral("DISPLAY"), display);
        const Run run = runToEnd(arguments, environment);
        QCOMPARE(run.err, QStringLiteral("wavelength-lab: нет дисплея X11 или Wayland, на котором можно показать окно"
                                         " (no X11 or Wayland display to show the window on)\n"));
        QCOMPARE(run.status, 1);
    }

    // On the offscreen platform, which only -platform can choose here, the
    // lab starts, shows its window (it then answers a newcomer) and ends on SIGTERM.
    void qtOptionsReachQt()
    {
        QProcess lab;
        lab.setProcessEnvironment(environment());
        lab.start(QStringLiteral(LAB_PROGRAM), {"-platform", "offscreen"});
        QVERIFY2(lab.waitForStarted(10000), qPrintable(lab.errorString()));
        bool raised = false;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!raised && lab.state() == QProcess::Running && std::chrono::steady_clock::now() < deadline) {
            // A lock taken here before the lab has its own is let go at once;
            // the lab waits for that and then takes it.
            raised = LinuxSingleInstance(lockDirectoryForTheLab(), lockName()).claim(2s) == Claim::Raised;
            if (!raised)
                std::this_thread::sleep_for(50ms);
        }
        const QString early = QString::fromLocal8Bit(lab.readAllStandardError());
        QVERIFY2(raised, qPrintable("the lab's window never came up: " + early));
        ::kill(pid_t(lab.processId()), SIGTERM);
        QVERIFY(lab.waitForFinished(30000));
        QCOMPARE(lab.exitStatus(), QProcess::NormalExit);
        QCOMPARE(lab.exitCode(), 0);
        const QString errors = early + QString::fromLocal8Bit(lab.readAllStandardError());
        QVERIFY2(!errors.contains(QStringLiteral("option")), qPrintable(errors));
    }

private:
    // Neither X11 nor Wayland to be had: a Wayland name nobody serves, which
    // gives the lock a name of this test's own.
    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "QT_LOGGING_RULES"})
            environment.remove(QLatin1String(name));
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QLatin1String(kWaylandDisplay));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir_.path());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + runtimeDir_.filePath(QStringLiteral("no-bus")));
        return environment;
    }

    // Where the lab started with environment() keeps its lock.
    std::string lockDirectoryForTheLab() const
    {
        return lockDirectory(::getuid(), runtimeDir_.path().toLocal8Bit().constData());
    }

    std::string lockName() const
    {
        return desktopLockName(::getuid(), nullptr, kWaylandDisplay, runtimeDir_.path().toLocal8Bit().constData());
    }

    Run runToEnd(const QStringList &arguments) const { return runToEnd(arguments, environment()); }
    Run runToEnd(const QStringList &arguments, const QProcessEnvironment &environment) const
    {
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(LAB_PROGRAM), arguments);
        Run run;
        if (!program.waitForStarted(10000) || !program.waitForFinished(30000)) {
            program.kill();
            program.waitForFinished(10000);
            run.err = QStringLiteral("the program did not end: ") + program.errorString();
            return run;
        }
        run.status = program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
        run.out = QString::fromLocal8Bit(program.readAllStandardOutput());
        run.err = QString::fromLocal8Bit(program.readAllStandardError());
        return run;
    }

    QTemporaryDir runtimeDir_;
};

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
