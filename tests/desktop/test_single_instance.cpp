// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/linux/single_instance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <future>
#include <optional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

using namespace std::chrono_literals;

namespace {
// A name of its own for every case, so runs in parallel don't meet.
std::string uniqueName()
{
    static int counter = 0;
    return "wavelength-lab-test." + std::to_string(::getpid()) + '.' + std::to_string(++counter);
}

// The private directory the cases' locks live in, as $XDG_RUNTIME_DIR would be.
const std::string &lockDir()
{
    static QTemporaryDir dir;
    static const std::string path = QFile::encodeName(dir.path()).toStdString();
    return path;
}

struct Newcomer {
    Claim claim = Claim::Busy;
    bool held = false;
    qint64 milliseconds = 0;
};

// A newcomer on its own thread, as a second process would be, while this
// thread runs the holder's event loop.
std::future<Newcomer> startNewcomer(const std::string &name, std::chrono::milliseconds patience,
                                    std::unique_ptr<LinuxSingleInstance> *keep = nullptr, Activation activation = {})
{
    return std::async(std::launch::async, [name, patience, keep, activation] {
        auto instance = std::make_unique<LinuxSingleInstance>(lockDir(), name);
        QElapsedTimer clock;
        clock.start();
        Newcomer result;
        result.claim = instance->claim(patience, activation);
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
        // libxcb 1.17 (Debian 13) reads "unix:N" as no display at all, for every client; a
        // name xcb can't read is kept as it is, so there it names no server of its own.
        char *host = nullptr;
        int number = 0;
        const bool xcbReadsUnixHost = xcb_parse_display("unix:0.1", &host, &number, nullptr) != 0;
        std::free(host);
        // Runtime dir is /run/user/1000 throughout; an empty string is an unset variable.
        QTest::newRow("screen number") << ":0"
                                       << ""
                                       << ":0.0"
                                       << "" << 1000u << true;
        QTest::newRow("unix host") << ":0"
                                   << ""
                                   << "unix:0.1"
                                   << "" << 1000u << xcbReadsUnixHost;
        QTest::newRow("leading zero") << ":81"
                                      << ""
                                      << ":081"
                                      << "" << 1000u << true;
        QTest::newRow("unix protocol") << ":81"
                                       << ""
                                       << "unix/:81"
                                       << "" << 1000u << true;
        QTest::newRow("tcp protocol") << "localhost:81"
                                      << ""
                                      << "tcp/localhost:81.0"
                                      << "" << 1000u << true;
        QTest::newRow("not :8") << ":81"
                                << ""
                                << ":8"
                                << "" << 1000u << false;
        QTest::newRow("another server") << ":0"
                                        << ""
                                        << ":1"
                                        << "" << 1000u << false;
        QTest::newRow("another host") << ":10"
                                      << ""
                                      << "localhost:10.0"
                                      << "" << 1000u << false;
        QTest::newRow("another user") << ":0"
                                      << ""
                                      << ":0"
                                      << "" << 1001u << false;
        QTest::newRow("X beats Wayland") << ":0"
                                         << "wayland-0"
                                         << ":0"
                                         << "" << 1000u << true;
        QTest::newRow("Wayland, relative") << ""
                                           << "wayland-0"
                                           << ""
                                           << "/run/user/1000/wayland-0" << 1000u << true;
        QTest::newRow("another compositor") << ""
                                            << "wayland-0"
                                            << ""
                                            << "wayland-1" << 1000u << false;
        QTest::newRow("long names") << ':' + QString(200, 'a') << "" << ':' + QString(200, 'b') << "" << 1000u << false;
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
            return desktopLockName(user, x.isEmpty() ? nullptr : x.constData(), w.isEmpty() ? nullptr : w.constData(),
                                   "/run/user/1000");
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
        LinuxSingleInstance holder(lockDir(), name);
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

    // The holder raises its window with what the newcomer's launcher gave it.
    void newcomerHandsOnItsActivation_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("startupId");
        QTest::addColumn<QString>("expectedToken");
        QTest::addColumn<QString>("expectedStartupId");
        const QString gnome = QStringLiteral("gnome-shell/Определение длины/4711-0-host_TIME21478045");
        QTest::newRow("none, started from a terminal") << ""
                                                       << ""
                                                       << ""
                                                       << "";
        QTest::newRow("KDE: both") << "kwin-1"
                                   << "kwin-1"
                                   << "kwin-1"
                                   << "kwin-1";
        QTest::newRow("GNOME 43: a startup id only") << "" << gnome << "" << gnome;
        QTest::newRow("a token only") << "e5f1c3a2-0d"
                                      << ""
                                      << "e5f1c3a2-0d"
                                      << "";
        QTest::newRow("a token with a line break is dropped") << "kwin-1\nforged=1" << gnome << "" << gnome;
        QTest::newRow("an overlong token is dropped") << QString(600, 'a') << "kwin-2"
                                                      << ""
                                                      << "kwin-2";
    }

    void newcomerHandsOnItsActivation()
    {
        QFETCH(QString, token);
        QFETCH(QString, startupId);
        QFETCH(QString, expectedToken);
        QFETCH(QString, expectedStartupId);
        const std::string name = uniqueName();
        LinuxSingleInstance holder(lockDir(), name);
        QCOMPARE(holder.claim(2s), Claim::Held);
        std::vector<Activation> raises;
        holder.answerWith([&raises](const Activation &activation) {
            raises.push_back(activation);
            return true;
        });
        auto pending = startNewcomer(name, 5s, nullptr, {token.toStdString(), startupId.toStdString()});
        QCOMPARE(finish(pending).claim, Claim::Raised);
        QCOMPARE(raises.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(raises.front().waylandToken), expectedToken);
        QCOMPARE(QString::fromStdString(raises.front().startupId), expectedStartupId);
    }

    // A newcomer that says nothing (a lab from before activations were passed
    // on) is raised all the same, once the holder has waited a moment.
    void silentNewcomerIsRaisedWithoutActivation()
    {
        const std::string name = uniqueName();
        const std::string directory = lockDir();
        LinuxSingleInstance holder(directory, name);
        QCOMPARE(holder.claim(2s), Claim::Held);
        int raises = 0;
        holder.answerWith([&raises](const Activation &activation) {
            raises += activation == Activation{} ? 1 : 100;
            return true;
        });
        auto asker = std::async(std::launch::async, [directory, name] {
            const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = directory + '/' + name;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            char reply = 0;
            if (::connect(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
                pollfd answer = {socket, POLLIN, 0};
                if (::poll(&answer, 1, 5000) == 1 && ::read(socket, &reply, 1) != 1)
                    reply = 0;
            }
            ::close(socket);
            return reply;
        });
        QElapsedTimer clock;
        clock.start();
        while (asker.wait_for(0ms) != std::future_status::ready && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCOMPARE(asker.get(), 'r');
        QCOMPARE(raises, 1);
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
        auto holder = std::make_unique<LinuxSingleInstance>(lockDir(), name);
        QCOMPARE(holder->claim(2s), Claim::Held);
        int raises = 0;
        if (closing)
            holder->answerWith([&raises] {
                ++raises;
                return false;
            });
        std::unique_ptr<LinuxSingleInstance> kept;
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
        LinuxSingleInstance third(lockDir(), name);
        QCOMPARE(third.claim(200ms), Claim::Busy);
    }

    void newcomerGivesUpOnAHolderThatNeverAnswers()
    {
        const std::string name = uniqueName();
        LinuxSingleInstance holder(lockDir(), name);
        QCOMPARE(holder.claim(2s), Claim::Held);
        auto pending = startNewcomer(name, 400ms);
        const Newcomer result = finish(pending);
        QCOMPARE(result.claim, Claim::Busy);
        QVERIFY(!result.held);
        QVERIFY2(result.milliseconds >= 390 && result.milliseconds < 3000,
                 qPrintable(QString::number(result.milliseconds)));
        QVERIFY(holder.held());
    }

    // kill -9 leaves the socket file behind; the lock itself goes with the
    // process, so the next start takes over.
    void lockGoesWithAKilledHolder()
    {
        const std::string name = uniqueName();
        int ready[2];
        QCOMPARE(::pipe(ready), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            LinuxSingleInstance holder(lockDir(), name);
            const char held = holder.claim(2s) == Claim::Held && holder.held() ? 'h' : 'x';
            [[maybe_unused]] const auto sent = ::write(ready[1], &held, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 0;
        QCOMPARE(::read(ready[0], &held, 1), ssize_t(1));
        ::close(ready[0]);
        QCOMPARE(held, 'h');
        LinuxSingleInstance newcomer(lockDir(), name);
        QCOMPARE(newcomer.claim(100ms), Claim::Busy);
        ::kill(child, SIGKILL);
        QCOMPARE(::waitpid(child, nullptr, 0), child);
        const QString socketPath = QString::fromStdString(lockDir() + '/' + name);
        QVERIFY2(QFileInfo(socketPath).exists(), "the killed holder's socket is gone: nothing stale was tried");
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(newcomer.claim(2s), Claim::Held);
        QVERIFY(newcomer.held());
        // Taken at once, not after waiting out the patience for an answer.
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        // And the new socket answers: a third start raises the newcomer.
        int raises = 0;
        newcomer.answerWith([&raises] { return ++raises, true; });
        auto third = startNewcomer(name, 5s);
        QCOMPARE(finish(third).claim, Claim::Raised);
        QCOMPARE(raises, 1);
    }

    // Two starts at the same instant: the lock file serialises them.
    void simultaneousStartsGiveOneHolder()
    {
        for (int round = 0; round < 20; ++round) {
            const std::string name = uniqueName();
            auto first = std::make_unique<LinuxSingleInstance>(lockDir(), name);
            auto second = std::make_unique<LinuxSingleInstance>(lockDir(), name);
            std::atomic<int> waiting{2};
            const auto start = [&waiting](LinuxSingleInstance *instance) {
                return std::async(std::launch::async, [&waiting, instance] {
                    --waiting;
                    while (waiting.load() > 0)
                        std::this_thread::yield();
                    return instance->claim(5s);
                });
            };
            std::future<Claim> claims[2] = {start(first.get()), start(second.get())};
            LinuxSingleInstance *instances[2] = {first.get(), second.get()};
            std::optional<Claim> results[2];
            int raises = 0;
            QElapsedTimer clock;
            clock.start();
            while ((!results[0] || !results[1]) && clock.elapsed() < 20000) {
                for (int i = 0; i < 2; ++i) {
                    if (results[i] || claims[i].wait_for(0ms) != std::future_status::ready)
                        continue;
                    results[i] = claims[i].get();
                    // The winner answers from this thread's event loop, as the lab's main() does.
                    if (*results[i] == Claim::Held)
                        instances[i]->answerWith([&raises] { return ++raises, true; });
                }
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            }
            QVERIFY2(results[0] && results[1], "a claim never finished");
            const QString seen = QStringLiteral("round %1: %2 and %3")
                                     .arg(round)
                                     .arg(static_cast<int>(*results[0]))
                                     .arg(static_cast<int>(*results[1]));
            QVERIFY2((*results[0] == Claim::Held) != (*results[1] == Claim::Held), qPrintable(seen));
            QVERIFY2(*results[0] == Claim::Raised || *results[1] == Claim::Raised, qPrintable(seen));
            QCOMPARE(first->held() + second->held(), 1);
            QCOMPARE(raises, 1);
        }
    }

    // $XDG_RUNTIME_DIR only when it is the user's own, closed to others;
    // otherwise a directory of the lab's own in the shared one (/tmp).
    void lockDirectoryIsPrivate_data()
    {
        // runtime: what XDG_RUNTIME_DIR is: "private", "mode NNN", "link",
        // "relative", "unset", "other user". shared: what is at
        // <shared>/wavelength-lab-<uid> beforehand: "nothing", "mode NNN"
        // (ours), "file", "other NNN" (another user's dir), "other link"
        // (another user's symlink to a private dir of ours).
        // expected: "runtime", "shared" or "none".
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QString>("shared");
        QTest::addColumn<int>("umask");
        QTest::addColumn<QString>("expected");
        QTest::newRow("runtime dir") << "private"
                                     << "nothing" << 022 << "runtime";
        QTest::newRow("runtime dir open to all") << "mode 777"
                                                 << "nothing" << 022 << "shared";
        QTest::newRow("runtime dir open to the group") << "mode 750"
                                                       << "nothing" << 022 << "shared";
        QTest::newRow("runtime dir a symlink") << "link"
                                               << "nothing" << 022 << "shared";
        QTest::newRow("runtime dir relative") << "relative"
                                              << "nothing" << 022 << "shared";
        QTest::newRow("no runtime dir") << "unset"
                                        << "nothing" << 022 << "shared";
        QTest::newRow("made under a tight umask") << "unset"
                                                  << "nothing" << 0277 << "shared";
        QTest::newRow("made under no umask") << "unset"
                                             << "nothing" << 0 << "shared";
        QTest::newRow("our own, made earlier") << "unset"
                                               << "mode 700" << 022 << "shared";
        QTest::newRow("our own, open to all") << "unset"
                                              << "mode 755" << 022 << "none";
        QTest::newRow("a file in its place") << "unset"
                                             << "file" << 022 << "none";
        QTest::newRow("runtime dir of another user") << "other user"
                                                     << "nothing" << 022 << "shared";
        QTest::newRow("another user's dir, open") << "unset"
                                                  << "other 777" << 022 << "none";
        QTest::newRow("another user's dir, closed") << "unset"
                                                    << "other 700" << 022 << "none";
        QTest::newRow("another user's symlink") << "mode 777"
                                                << "other link" << 022 << "none";
    }
    void lockDirectoryIsPrivate()
    {
        QFETCH(QString, runtime);
        QFETCH(QString, shared);
        QFETCH(int, umask);
        QFETCH(QString, expected);
        const bool needsOther = runtime == "other user" || shared.startsWith("other");
        std::optional<OtherUser> other;
        if (needsOther) {
            if (::geteuid() != 0)
                QSKIP("skipped, because creating a second user needs root");
            other.emplace();
            QVERIFY2(other->made(), qPrintable(other->error));
        }
        QTemporaryDir root;
        QVERIFY(root.isValid());
        // Like /tmp: anyone may make things in it, nobody may take others' away.
        const QString sharedParent = root.filePath("shared");
        QVERIFY(QDir().mkdir(sharedParent));
        QCOMPARE(::chmod(QFile::encodeName(sharedParent).constData(), 01777), 0);
        QCOMPARE(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        const QString own = sharedParent + QStringLiteral("/wavelength-lab-%1").arg(::getuid());

        QString runtimeDir = root.filePath("runtime");
        QByteArray runtimeValue = QFile::encodeName(runtimeDir);
        if (runtime == "private" || runtime.startsWith("mode ") || runtime == "link" || runtime == "other user") {
            QVERIFY(QDir().mkdir(runtimeDir));
            const int mode = runtime.startsWith("mode ") ? runtime.mid(5).toInt(nullptr, 8) : 0700;
            QCOMPARE(::chmod(runtimeValue.constData(), mode), 0);
            if (runtime == "other user")
                QCOMPARE(::chown(runtimeValue.constData(), other->uid, other->gid), 0);
            if (runtime == "link") {
                runtimeValue = QFile::encodeName(root.filePath("runtime-link"));
                QCOMPARE(::symlink(QFile::encodeName(runtimeDir).constData(), runtimeValue.constData()), 0);
            }
        } else if (runtime == "relative") {
            runtimeValue = "runtime";
        }

        if (shared.startsWith("mode ")) {
            QVERIFY(QDir().mkdir(own));
            QCOMPARE(::chmod(QFile::encodeName(own).constData(), shared.mid(5).toInt(nullptr, 8)), 0);
        } else if (shared == "file") {
            QFile file(own);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (shared.startsWith("other ")) {
            // Made by the other user itself, as an attacker would.
            const QString what = shared.mid(6);
            const QString target = root.filePath("ours");
            if (what == "link") {
                QVERIFY(QDir().mkdir(target));
                QCOMPARE(::chmod(QFile::encodeName(target).constData(), 0700), 0);
            }
            const QStringList command =
                what == "link" ? QStringList{"ln", "-s", target, own}
                               : QStringList{"sh", "-c", QStringLiteral("mkdir '%1' && chmod %2 '%1'").arg(own, what)};
            QVERIFY2(other->run(command), qPrintable(other->error));
            QFileInfo made(own);
            QVERIFY(made.exists() || made.isSymLink());
        }

        const mode_t savedMask = ::umask(static_cast<mode_t>(umask));
        const std::string found = lockDirectory(::getuid(), runtime == "unset" ? nullptr : runtimeValue.constData(),
                                                QFile::encodeName(sharedParent).toStdString());
        ::umask(savedMask);
        const QString got = QString::fromStdString(found);
        if (expected == "runtime")
            QCOMPARE(got, QString::fromLocal8Bit(runtimeValue));
        else if (expected == "shared")
            QCOMPARE(got, own);
        else
            QCOMPARE(got, QString());

        // Whatever was chosen is private; and the lock ends up there, and nowhere else.
        LinuxSingleInstance lab(found, uniqueName());
        QCOMPARE(lab.claim(2s), Claim::Held);
        QCOMPARE(lab.held(), expected != "none");
        if (expected != "none") {
            struct stat info = {};
            QCOMPARE(::lstat(found.c_str(), &info), 0);
            QVERIFY(S_ISDIR(info.st_mode));
            QCOMPARE(info.st_uid, ::getuid());
            QCOMPARE(info.st_mode & 0777, mode_t(0700));
            QCOMPARE(QDir(got).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot).size(), 2);
        }
        if (expected != "runtime" && QFileInfo(runtimeDir).isDir())
            QCOMPARE(QDir(runtimeDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), QStringList());
    }

    // Another local user tries to keep the lab from starting, to slip in a
    // second one, or to keep it busy; the lab must start, stay single and
    // stay idle.
    void anotherUserCannotStopOrJoinOrBusyTheLab_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::newRow("binds the old abstract name") << "bind";
        QTest::newRow("accepts on the old abstract name") << "accept";
        QTest::newRow("fills the old abstract name's backlog") << "fill";
        QTest::newRow("connects in a loop") << "knock";
    }
    void anotherUserCannotStopOrJoinOrBusyTheLab()
    {
        QFETCH(QString, attack);
        if (::geteuid() != 0)
            QSKIP("skipped, because creating a second user needs root");
        OtherUser other;
        QVERIFY2(other.made(), qPrintable(other.error));

        // The name the lab would be found under, for a display of this case alone.
        const QByteArray display = ":wl-test-" + QByteArray::number(::getpid());
        const std::string name = desktopLockName(::getuid(), display.constData(), nullptr, nullptr);
        const std::string socketPath = lockDir() + '/' + name;
        std::vector<pid_t> attackers;
        const auto reap = qScopeGuard([&attackers] {
            for (pid_t pid : attackers) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        });
        for (int i = 0; i < (attack == "knock" ? 4 : 1); ++i) {
            const pid_t pid = startAttacker(other, attack, name, socketPath);
            QVERIFY2(pid > 0, "the attacker did not get ready");
            attackers.push_back(pid);
        }

        LinuxSingleInstance lab(lockDir(), name);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(lab.claim(5s), Claim::Held);
        QVERIFY2(lab.held(), "the lab runs without a lock of its own");
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        int raises = 0;
        lab.answerWith([&raises] { return ++raises, true; });

        // Near idle while they keep at it: a bound on CPU, not a timing.
        rusage before = {}, after = {};
        ::getrusage(RUSAGE_SELF, &before);
        clock.restart();
        // The lab's own kind of loop: it sleeps until something happens.
        QEventLoop loop;
        QTimer::singleShot(1500ms, &loop, &QEventLoop::quit);
        loop.exec();
        ::getrusage(RUSAGE_SELF, &after);
        const auto micros = [](const timeval &t) { return qint64(t.tv_sec) * 1000000 + t.tv_usec; };
        const qint64 cpu =
            micros(after.ru_utime) - micros(before.ru_utime) + micros(after.ru_stime) - micros(before.ru_stime);
        const qint64 wall = clock.elapsed() * 1000;
        QVERIFY2(cpu * 10 < wall, qPrintable(QStringLiteral("%1 us of CPU in %2 us").arg(cpu).arg(wall)));
        QCOMPARE(raises, 0);

        // Still single: a second start of ours raises this one.
        auto second = startNewcomer(name, 5s);
        const Newcomer result = finish(second);
        QCOMPARE(result.claim, Claim::Raised);
        QVERIFY(!result.held);
        QCOMPARE(raises, 1);
    }

private:
    // A throwaway system user, removed again with its processes.
    struct OtherUser {
        OtherUser()
        {
            name = QStringLiteral("wltest%1").arg(::getpid());
            QProcess add;
            add.start("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name});
            if (!add.waitForFinished(30000) || add.exitCode() != 0) {
                error = "useradd: " + QString::fromLocal8Bit(add.readAllStandardError());
                return;
            }
            const QByteArray user = name.toLocal8Bit();
            const passwd *entry = ::getpwnam(user.constData());
            if (!entry) {
                error = "the new user is not known";
                return;
            }
            uid = entry->pw_uid;
            gid = entry->pw_gid;
        }
        ~OtherUser()
        {
            if (uid == 0 && error.isEmpty())
                return;
            QProcess::execute("pkill", {"-KILL", "-u", name});
            QProcess::execute("userdel", {name});
        }
        OtherUser(const OtherUser &) = delete;
        OtherUser &operator=(const OtherUser &) = delete;
        bool made() const { return error.isEmpty() && uid != 0; }
        // Runs a command as this user, to its end.
        bool run(const QStringList &command)
        {
            QProcess process;
            process.start("setpriv", QStringList{"--reuid", QString::number(uid), "--regid", QString::number(gid),
                                                 "--clear-groups", "--"}
                                         + command);
            if (process.waitForFinished(30000) && process.exitCode() == 0)
                return true;
            error = command.join(' ') + ": " + QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        QString name;
        QString error;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // Forks an attacker that becomes `other`, sets up `attack` and keeps at
    // it until killed. Its pid once it is ready, or -1.
    static pid_t startAttacker(const OtherUser &other, const QString &attack, const std::string &name,
                               const std::string &socketPath)
    {
        const int kind = attack == "bind" ? 0 : attack == "accept" ? 1 : attack == "fill" ? 2 : 3;
        int ready[2];
        if (::pipe(ready) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            ::close(ready[0]);
            if (::setgroups(0, nullptr) != 0 || ::setgid(other.gid) != 0 || ::setuid(other.uid) != 0)
                ::_exit(1);
            attackAsOtherUser(kind, name, socketPath, ready[1]);
            ::_exit(1);
        }
        ::close(ready[1]);
        char state = 0;
        const bool ok = ::read(ready[0], &state, 1) == 1 && state == 'r';
        ::close(ready[0]);
        if (!ok) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            return -1;
        }
        return child;
    }

    // After fork: system calls only.
    static void attackAsOtherUser(int kind, const std::string &name, const std::string &socketPath, int ready)
    {
        sockaddr_un abstract = {};
        abstract.sun_family = AF_UNIX;
        const std::size_t length = std::min(name.size(), sizeof abstract.sun_path - 1);
        std::memcpy(abstract.sun_path + 1, name.data(), length);
        const auto abstractLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        sockaddr_un path = {};
        path.sun_family = AF_UNIX;
        std::memcpy(path.sun_path, socketPath.data(), std::min(socketPath.size(), sizeof path.sun_path - 1));
        const auto pathLength = static_cast<socklen_t>(sizeof path);

        // Into the lab's own place first: the directory must keep it out.
        const int squat = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(squat, reinterpret_cast<sockaddr *>(&path), pathLength) == 0)
            ::_exit(2);
        ::close(squat);

        const int own = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (kind != 3) {
            if (::bind(own, reinterpret_cast<sockaddr *>(&abstract), abstractLength) != 0)
                ::_exit(3);
            if (kind != 0 && ::listen(own, 0) != 0)
                ::_exit(3);
        }
        if (kind == 2) {
            // Backlog full: connect() now fails with EAGAIN for everyone.
            for (int i = 0; i < 64; ++i) {
                const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                if (::connect(filler, reinterpret_cast<sockaddr *>(&abstract), abstractLength) != 0) {
                    ::close(filler);
                    break;
                }
            }
        }
        const char state = 'r';
        if (::write(ready, &state, 1) != 1)
            ::_exit(4);
        ::close(ready);
        for (;;) {
            if (kind == 1) {
                // Takes anyone in and says nothing, like a lab that is busy.
                pollfd wait = {own, POLLIN, 0};
                ::poll(&wait, 1, 100);
                const int taken = ::accept(own, nullptr, nullptr);
                if (taken >= 0)
                    ::close(taken);
            } else if (kind == 3) {
                for (auto [address, size] : {std::pair{&abstract, abstractLength}, std::pair{&path, pathLength}}) {
                    const int knock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    ::connect(knock, reinterpret_cast<sockaddr *>(address), size);
                    ::close(knock);
                }
            } else {
                ::pause();
            }
        }
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "test_single_instance.moc"
