#include "app/single_instance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

namespace {
// A name of its own for every case, so runs in parallel don't meet.
std::string uniqueName()
{
    static int counter = 0;
    return "wavelength-lab-test." + std::to_string(::getpid()) + '.' + std::to_string(++counter);
}

struct Newcomer {
    Claim claim = Claim::Busy;
    bool held = false;
    qint64 milliseconds = 0;
};

// A newcomer on its own thread, as a second process would be, while this
// thread runs the holder's event loop.
std::future<Newcomer> startNewcomer(const std::string &name, std::chrono::milliseconds patience,
                                    std::unique_ptr<SingleInstance> *keep = nullptr)
{
    return std::async(std::launch::async, [name, patience, keep] {
        auto instance = std::make_unique<SingleInstance>(name);
        QElapsedTimer clock;
        clock.start();
        Newcomer result;
        result.claim = instance->claim(patience);
        result.milliseconds = clock.elapsed();
        result.held = instance->held();
        if (keep)
            *keep = std::move(instance);
        return result;
    });
}

// Runs the event loop until the newcomer is done; a bound catches a hang.
Newcomer finish(std::future<Newcomer> &newcomer)
{
    QElapsedTimer clock;
    clock.start();
    while (newcomer.wait_for(0ms) != std::future_status::ready && clock.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (newcomer.wait_for(0ms) != std::future_status::ready)
        qFatal("the newcomer never finished its claim");
    return newcomer.get();
}
} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void lockName_data()
    {
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<QString>("otherDisplay");
        QTest::addColumn<QString>("otherWayland");
        QTest::addColumn<unsigned>("otherUser");
        QTest::addColumn<bool>("same");
        // Runtime dir is /run/user/1000 throughout; an empty string is an unset variable.
        QTest::newRow("screen number") << ":0" << "" << ":0.0" << "" << 1000u << true;
        QTest::newRow("unix host") << ":0" << "" << "unix:0.1" << "" << 1000u << true;
        QTest::newRow("another server") << ":0" << "" << ":1" << "" << 1000u << false;
        QTest::newRow("another host") << ":10" << "" << "localhost:10.0" << "" << 1000u << false;
        QTest::newRow("another user") << ":0" << "" << ":0" << "" << 1001u << false;
        QTest::newRow("X beats Wayland") << ":0" << "wayland-0" << ":0" << "" << 1000u << true;
        QTest::newRow("Wayland, relative") << "" << "wayland-0" << "" << "/run/user/1000/wayland-0" << 1000u
                                           << true;
        QTest::newRow("another compositor") << "" << "wayland-0" << "" << "wayland-1" << 1000u << false;
        QTest::newRow("long names") << ':' + QString(200, 'a') << "" << ':' + QString(200, 'b') << "" << 1000u
                                    << false;
    }
    void lockName()
    {
        QFETCH(QString, display);
        QFETCH(QString, wayland);
        QFETCH(QString, otherDisplay);
        QFETCH(QString, otherWayland);
        QFETCH(unsigned, otherUser);
        QFETCH(bool, same);
        const auto name = [](unsigned user, const QString &x11, const QString &way) {
            const QByteArray x = x11.toUtf8(), w = way.toUtf8();
            return desktopLockName(user, x.isEmpty() ? nullptr : x.constData(),
                                   w.isEmpty() ? nullptr : w.constData(), "/run/user/1000");
        };
        const std::string first = name(1000, display, wayland);
        const std::string second = name(otherUser, otherDisplay, otherWayland);
        QCOMPARE(first == second, same);
        // An abstract socket's name holds 107 bytes.
        QVERIFY(first.size() <= 107 && second.size() <= 107);
    }

    void firstClaimHoldsAndSecondRaisesTheHolder()
    {
        const std::string name = uniqueName();
        SingleInstance holder(name);
        QCOMPARE(holder.claim(2s), Claim::Held);
        QVERIFY(holder.held());
        int raises = 0;
        holder.answerWith([&raises] {
            ++raises;
            return true;
        });
        for (int newcomer = 1; newcomer <= 3; ++newcomer) {
            auto pending = startNewcomer(name, 5s);
            const Newcomer result = finish(pending);
            QCOMPARE(result.claim, Claim::Raised);
            QVERIFY(!result.held);
            QCOMPARE(raises, newcomer);
            // An answering holder replies at once; the patience is only for a silent one.
            QVERIFY2(result.milliseconds < 1000, qPrintable(QString::number(result.milliseconds)));
        }
    }

    // A holder that does not answer is closing (it restores the display) or
    // has not shown its window yet; the newcomer waits, then takes the lock.
    void newcomerWaitsForASilentHolderAndTakesTheLock_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("window not shown yet") << false;
        QTest::newRow("window closing") << true;
    }
    void newcomerWaitsForASilentHolderAndTakesTheLock()
    {
        QFETCH(bool, closing);
        const std::string name = uniqueName();
        auto holder = std::make_unique<SingleInstance>(name);
        QCOMPARE(holder->claim(2s), Claim::Held);
        int raises = 0;
        if (closing)
            holder->answerWith([&raises] {
                ++raises;
                return false;
            });
        std::unique_ptr<SingleInstance> kept;
        auto pending = startNewcomer(name, 5s, &kept);
        QTest::qWait(300);
        QCOMPARE(pending.wait_for(0ms), std::future_status::timeout); // still waiting
        holder.reset();
        const Newcomer result = finish(pending);
        QCOMPARE(result.claim, Claim::Held);
        QVERIFY(result.held);
        QVERIFY2(result.milliseconds >= 300 && result.milliseconds < 4000,
                 qPrintable(QString::number(result.milliseconds)));
        QCOMPARE(raises, closing ? 1 : 0);
        // The lock is the newcomer's now.
        SingleInstance third(name);
        QCOMPARE(third.claim(200ms), Claim::Busy);
    }

    void newcomerGivesUpOnAHolderThatNeverAnswers()
    {
        const std::string name = uniqueName();
        SingleInstance holder(name);
        QCOMPARE(holder.claim(2s), Claim::Held);
        auto pending = startNewcomer(name, 400ms);
        const Newcomer result = finish(pending);
        QCOMPARE(result.claim, Claim::Busy);
        QVERIFY(!result.held);
        QVERIFY2(result.milliseconds >= 390 && result.milliseconds < 3000,
                 qPrintable(QString::number(result.milliseconds)));
        QVERIFY(holder.held());
    }

    // No file is left for a crashed lab to leave behind.
    void lockGoesWithAKilledHolder()
    {
        const std::string name = uniqueName();
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            SingleInstance holder(name);
            const char held = holder.claim(2s) == Claim::Held ? 'h' : 'x';
            [[maybe_unused]] const auto sent = ::write(ready[1], &held, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        QCOMPARE(::read(ready[0], &held, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(held, 'h');
        SingleInstance newcomer(name);
        QCOMPARE(newcomer.claim(100ms), Claim::Busy);
        ::kill(child, SIGKILL);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        QCOMPARE(newcomer.claim(2s), Claim::Held);
    }

    // Abstract sockets have no owner; another user's socket under our name
    // must not keep the lab from starting.
    void anotherUsersSocketDoesNotStopTheLab()
    {
        if (::geteuid() != 0)
            QSKIP("skipped, because only root can listen as another user here");
        const std::string name = uniqueName();
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            char state = 'x';
            if (::setuid(65534) == 0) {
                SingleInstance squatter(name);
                if (squatter.claim(2s) == Claim::Held && squatter.held())
                    state = 'h';
                // Answers nothing: a real lab of that user would raise its own window.
                [[maybe_unused]] const auto sent = ::write(ready[1], &state, 1);
                for (;;)
                    ::pause();
            }
            [[maybe_unused]] const auto sent = ::write(ready[1], &state, 1);
            ::_exit(1);
        }
        ::close(ready[1]);
        char state = 0;
        QCOMPARE(::read(ready[0], &state, 1), ssize_t(1));
        ::close(ready[0]);
        const auto reap = qScopeGuard([child] {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        });
        QCOMPARE(state, 'h');
        SingleInstance ours(name);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(ours.claim(3s), Claim::Held);
        QVERIFY(clock.elapsed() < 1000);
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
