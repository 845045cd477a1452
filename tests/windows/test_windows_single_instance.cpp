// SPDX-License-Identifier: GPL-3.0-or-later
// The one-copy lock on Windows, between processes of one session: a second
// process hears the answer of the first, whatever state the first is in.
// The test starts copies of itself as holders ("hold <name> <how>").
#include "desktop/windows/windows_single_instance.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace std::chrono_literals;

namespace {
// What a holder does once it has the lock.
enum class Holder {
    Answers,      // raises its window when asked, until it is ended
    Closing,      // answers that it is closing, and lets the lock go after a second
    NeverAnswers, // runs no event loop
};

int hold(const char *name, const char *how, int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    WindowsSingleInstance instance(QString::fromLatin1(name).toStdWString());
    if (instance.claim(1s) != Claim::Held)
        return 3;
    const Holder holder = std::strcmp(how, "answers") == 0   ? Holder::Answers
                          : std::strcmp(how, "closing") == 0 ? Holder::Closing
                                                             : Holder::NeverAnswers;
    std::puts("held");
    std::fflush(stdout);
    if (holder == Holder::NeverAnswers) {
        std::this_thread::sleep_for(30s);
        return 0;
    }
    instance.answerWith([holder] {
        if (holder == Holder::Closing)
            QTimer::singleShot(1000, qApp, &QCoreApplication::quit);
        return holder == Holder::Answers;
    });
    QTimer::singleShot(30000, qApp, &QCoreApplication::quit);
    return application.exec();
}

QString uniqueName()
{
    static int count = 0;
    return QStringLiteral("wavelength-lab-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
}
} // namespace

class WindowsSingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void aLoneLabHoldsTheLock();
    void secondProcessHearsTheFirst_data();
    void secondProcessHearsTheFirst();
};

void WindowsSingleInstanceTest::aLoneLabHoldsTheLock()
{
    WindowsSingleInstance instance(uniqueName().toStdWString());
    QCOMPARE(instance.claim(1s), Claim::Held);
    QVERIFY(instance.held());
}

void WindowsSingleInstanceTest::secondProcessHearsTheFirst_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("patienceMs");
    QTest::addColumn<bool>("firstKilled");
    QTest::newRow("the first raises its window") << "answers" << int(Claim::Raised) << 5000 << false;
    QTest::newRow("the first is closing: the lock is taken once it goes")
        << "closing" << int(Claim::Held) << 5000 << false;
    QTest::newRow("the first does not answer") << "never" << int(Claim::Busy) << 1500 << false;
    // Its lock is abandoned, not left held.
    QTest::newRow("the first was killed") << "never" << int(Claim::Held) << 1500 << true;
}

void WindowsSingleInstanceTest::secondProcessHearsTheFirst()
{
    QFETCH(QString, holder);
    QFETCH(int, expected);
    QFETCH(int, patienceMs);
    QFETCH(bool, firstKilled);
    const QString name = uniqueName();
    QProcess first;
    first.start(QCoreApplication::applicationFilePath(), {QStringLiteral("hold"), name, holder});
    QVERIFY(first.waitForStarted(10000));
    QVERIFY2(first.waitForReadyRead(20000) && first.readLine().trimmed() == "held",
             "the first process never held the lock");

    if (firstKilled) {
        first.kill();
        QVERIFY(first.waitForFinished(10000));
    }

    WindowsSingleInstance second(name.toStdWString());
    const auto asked = std::chrono::steady_clock::now();
    const Claim claim = second.claim(std::chrono::milliseconds(patienceMs));
    const auto took = std::chrono::steady_clock::now() - asked;
    qInfo("answered in %lld ms",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    first.kill();
    first.waitForFinished(10000);
    QCOMPARE(int(claim), expected);
    QCOMPARE(second.held(), claim == Claim::Held);
}

int main(int argc, char *argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "hold") == 0)
        return hold(argv[2], argv[3], argc, argv);
    QCoreApplication application(argc, argv);
    WindowsSingleInstanceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_windows_single_instance.moc"
