// SPDX-License-Identifier: GPL-3.0-or-later
// The speech module against a real speech-dispatcher: the private one that
// tests/harness/with-speech-dispatcher.sh starts, whose output module writes
// down each utterance as it starts (WAVELENGTH_SPEECH_LOG) and then "speaks"
// for WAVELENGTH_SPEECH_SECONDS (a text ending in " [held]" until it is
// cancelled). Where the order of events matters, a socket of the test's own
// (ServiceProxy) sits between the module and that server: it holds the
// server's answers or its events back, hangs up, or shows what the server
// took. Nothing waits for a time to pass: each wait is for the state it
// needs, within kTimeout.

#include "speech/speech.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QMutex>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr int kTimeout = 15000;
// The unstarted limit of an output whose events a proxy holds: longer than any hold lasts.
constexpr std::chrono::milliseconds kHeldEventsLimit{60000};

QString moduleDirectory()
{
    return QStringLiteral(WAVELENGTH_SPEECH_MODULE_DIR);
}

// "<time> <text>" lines, the texts alone.
QStringList loggedTexts(const QString &variable)
{
    QFile file(qEnvironmentVariable(variable.toLatin1().constData()));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList texts;
    for (const QString &line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        texts << line.section(QLatin1Char(' '), 1);
    return texts;
}

// A list as the failure message shows it: QCOMPARE of two lists of different sizes shows only the sizes.
QString shown(const QStringList &texts)
{
    return texts.isEmpty() ? QStringLiteral("nothing") : QStringLiteral("«%1»").arg(texts.join(QStringLiteral("», «")));
}

QStringList spoken()
{
    return loggedTexts(QStringLiteral("WAVELENGTH_SPEECH_LOG"));
}

QStringList spokenSince(qsizetype before)
{
    return spoken().mid(before);
}

QStringList languagesSince(qsizetype before)
{
    return loggedTexts(QStringLiteral("WAVELENGTH_SPEECH_LANGUAGE_LOG")).mid(before);
}

// Another program speaking through the same service: tests/speech/speech_client.py.
class OtherClient {
public:
    bool start()
    {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] {
            while (process_.canReadLine())
                lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral(SYSTEM_PYTHON3), {QStringLiteral(SPEECH_CLIENT_SCRIPT)});
        return waitFor(QStringLiteral("connected"));
    }
    ~OtherClient()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000))
            process_.kill();
    }
    bool say(const QString &text) { return send(QStringLiteral("say ") + text, QStringLiteral("queued")); }
    bool cancelAll() { return send(QStringLiteral("cancel-all"), QStringLiteral("cancelled")); }
    // For a failure: whether it still runs, and all it has printed.
    QString seen() const
    {
        const QString state = process_.state() == QProcess::NotRunning
                                  ? QStringLiteral("exited with %1").arg(process_.exitCode())
                                  : QStringLiteral("runs");
        return QStringLiteral("the other client %1 and printed: %2").arg(state, lines_.join(QLatin1Char(' ')));
    }
    // What the service told it of its own texts: begin, end, cancel.
    QStringList events() const
    {
        QStringList events = lines_;
        events.removeIf([](const QString &line) {
            return line != QLatin1String("begin") && line != QLatin1String("end") && line != QLatin1String("cancel");
        });
        return events;
    }

private:
    bool send(const QString &command, const QString &answer)
    {
        const qsizetype answers = lines_.count(answer);
        process_.write((command + QLatin1Char('\n')).toUtf8());
        return QTest::qWaitFor([&] { return lines_.count(answer) > answers; }, kTimeout);
    }
    bool waitFor(const QString &line)
    {
        return QTest::qWaitFor([&] { return lines_.contains(line) || process_.state() == QProcess::NotRunning; },
                               kTimeout)
               && lines_.contains(line);
    }

    QProcess process_;
    QStringList lines_;
};

// What the output writes to the wavelength-lab.speech category, from whichever thread.
class SpeechWarnings {
public:
    static void install()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("wavelength-lab.speech.warning=true"));
        QMutexLocker lock(&mutex());
        previous() = qInstallMessageHandler(&record);
    }
    static qsizetype count()
    {
        QMutexLocker lock(&mutex());
        return messages().size();
    }
    // How many of those since `before` contain `fragment`.
    static qsizetype since(qsizetype before, const QString &fragment) { return between(before, -1, fragment); }
    // How many of those from `from` to `to` (-1: the last) contain `fragment`.
    static qsizetype between(qsizetype from, qsizetype to, const QString &fragment)
    {
        QMutexLocker lock(&mutex());
        const QStringList range = messages().mid(from, to < 0 ? -1 : to - from);
        return std::count_if(range.cbegin(), range.cend(),
                             [&](const QString &message) { return message.contains(fragment); });
    }

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        QtMessageHandler next = nullptr;
        {
            QMutexLocker lock(&mutex());
            if (context.category && std::strcmp(context.category, "wavelength-lab.speech") == 0)
                messages() << message;
            next = previous();
        }
        if (next)
            next(type, context, message);
    }
    static QMutex &mutex()
    {
        static QMutex mutex;
        return mutex;
    }
    static QStringList &messages()
    {
        static QStringList messages;
        return messages;
    }
    static QtMessageHandler &previous()
    {
        static QtMessageHandler previous = nullptr;
        return previous;
    }
};

std::optional<sockaddr_un> unixAddress(const QString &path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = path.toLocal8Bit();
    if (name.size() >= qsizetype(sizeof address.sun_path))
        return std::nullopt;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    return address;
}

// A socket that stands in for the speech service's, between libspeechd and the harness's server.
// It runs in a thread of its own, so that it goes on while the thread under test waits for it.
class ServiceProxy {
public:
    enum class Mode {
        Pass,       // forwards both ways
        Hold,       // forwards the client's commands and keeps the service's answers, until Pass
        HoldEvents, // as Pass, but keeps the service's event notifications (begin, end...) until Pass
        HangUp,     // closes each connection once its first command has come
    };

    ServiceProxy(const QString &servicePath, Mode mode) : relay_(new Relay(servicePath, mode, counters_))
    {
        relay_->moveToThread(&thread_);
        QObject::connect(&thread_, &QThread::finished, relay_, &QObject::deleteLater);
        thread_.start();
    }
    ~ServiceProxy()
    {
        thread_.quit();
        thread_.wait();
    }
    ServiceProxy(const ServiceProxy &) = delete;
    ServiceProxy &operator=(const ServiceProxy &) = delete;

    // Where libspeechd is to connect; nobody listens there until listen().
    QString path() const { return directory_.filePath(QStringLiteral("speechd.sock")); }
    // Replaces whatever file is at path().
    bool listen()
    {
        bool listening = false;
        QMetaObject::invokeMethod(
            relay_, [&] { listening = relay_->listen(path()); }, Qt::BlockingQueuedConnection);
        return listening;
    }
    void setMode(Mode mode)
    {
        QMetaObject::invokeMethod(
            relay_, [&] { relay_->setMode(mode); }, Qt::BlockingQueuedConnection);
    }

    int connections() const { return counters_.connections; }
    // Connections whose client has gone, or that were hung up on.
    int closed() const { return counters_.closed; }
    qint64 bytesFromClients() const { return counters_.bytesFromClients; }
    qint64 bytesToClients() const { return counters_.bytesToClients; }
    // Texts the service has taken ("225 OK MESSAGE QUEUED").
    int queued() const { return counters_.queued; }
    // SpeechWarnings::count() as each of those answers came, before the client had it: a warning
    // counted there came before the client knew the service had that text.
    QList<qsizetype> warningsWhenQueued() const
    {
        QMutexLocker lock(&counters_.mutex);
        return counters_.warningsWhenQueued;
    }
    // A hold ends by itself after kSafetyRelease, so that a caller that waits for the service
    // fails the test instead of hanging it.
    bool releasedItself() const { return counters_.releasedItself; }

private:
    static constexpr int kSafetyRelease = 20000;
    static bool holds(Mode mode) { return mode == Mode::Hold || mode == Mode::HoldEvents; }

    struct Counters {
        std::atomic<int> connections{0};
        std::atomic<int> closed{0};
        std::atomic<qint64> bytesFromClients{0};
        std::atomic<qint64> bytesToClients{0};
        std::atomic<int> queued{0};
        std::atomic<bool> releasedItself{false};
        mutable QMutex mutex;
        QList<qsizetype> warningsWhenQueued;
    };

    static bool sendAll(int fd, QByteArray data)
    {
        while (!data.isEmpty()) {
            // MSG_NOSIGNAL: a peer that has gone must not end the test with SIGPIPE.
            const ssize_t sent = ::send(fd, data.constData(), std::size_t(data.size()), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            data.remove(0, sent);
        }
        return true;
    }

    // One client's connection and, unless hung up on, its own connection to the harness's server.
    class Link final : public QObject {
    public:
        Link(int client, const QString &servicePath, Mode mode, Counters &counters, QObject *parent)
            : QObject(parent), client_(client), counters_(counters), mode_(mode)
        {
            watch(client_, [this] { fromClient(); });
            if (mode_ == Mode::HangUp)
                return;
            service_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const auto address = unixAddress(servicePath);
            if (service_ < 0 || !address
                || ::connect(service_, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
                qWarning() << "the proxy could not reach the harness's server:" << std::strerror(errno);
                done();
                return;
            }
            watch(service_, [this] { fromService(); });
        }
        ~Link() override
        {
            closeClient();
            if (service_ >= 0)
                ::close(service_);
        }
        void setMode(Mode mode)
        {
            mode_ = mode;
            flush();
        }

    private:
        template <typename Handler> void watch(int fd, Handler handler)
        {
            auto *notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, handler);
        }
        static QByteArray readSome(int fd)
        {
            QByteArray data(65536, Qt::Uninitialized);
            ssize_t got;
            do
                got = ::read(fd, data.data(), std::size_t(data.size()));
            while (got < 0 && errno == EINTR);
            data.resize(std::max<ssize_t>(got, 0));
            return data;
        }
        void fromClient()
        {
            const QByteArray data = readSome(client_);
            counters_.bytesFromClients += data.size();
            if (data.isEmpty() || service_ < 0 || !sendAll(service_, data))
                done();
        }
        void fromService()
        {
            const QByteArray data = readSome(service_);
            if (data.isEmpty()) {
                done();
                return;
            }
            unfinished_ += data;
            for (qsizetype end; (end = unfinished_.indexOf("\r\n")) >= 0; unfinished_.remove(0, end + 2))
                held_ << unfinished_.first(end + 2);
            flush();
        }
        // Sends on the whole lines that the mode lets through, in the order they came but for
        // events held back.
        void flush()
        {
            if (client_ < 0 || mode_ == Mode::Hold)
                return;
            QByteArray out;
            QList<QByteArray> kept;
            for (const QByteArray &line : std::as_const(held_)) {
                // SSIP's events are the 7xx answers; a command's answer is never one.
                if (mode_ == Mode::HoldEvents && line.startsWith('7')) {
                    kept << line;
                    continue;
                }
                if (line == "225 OK MESSAGE QUEUED\r\n") {
                    QMutexLocker lock(&counters_.mutex);
                    counters_.warningsWhenQueued << SpeechWarnings::count();
                    ++counters_.queued;
                }
                out += line;
            }
            held_ = kept;
            if (out.isEmpty())
                return;
            counters_.bytesToClients += out.size();
            if (!sendAll(client_, out))
                done();
        }
        void closeClient()
        {
            if (client_ < 0)
                return;
            ::close(std::exchange(client_, -1));
            ++counters_.closed;
        }
        void done()
        {
            for (QSocketNotifier *notifier : findChildren<QSocketNotifier *>())
                notifier->setEnabled(false);
            closeClient();
            deleteLater();
        }

        int client_;
        Counters &counters_;
        Mode mode_;
        int service_ = -1;
        // The service's lines not sent on yet, and the start of one still coming.
        QList<QByteArray> held_;
        QByteArray unfinished_;
    };

    class Relay final : public QObject {
    public:
        Relay(const QString &servicePath, Mode mode, Counters &counters)
            : servicePath_(servicePath), mode_(mode), counters_(counters), safety_(new QTimer(this))
        {
            safety_->setSingleShot(true);
            safety_->setInterval(kSafetyRelease);
            QObject::connect(safety_, &QTimer::timeout, this, [this] {
                counters_.releasedItself = true;
                setMode(Mode::Pass);
            });
        }
        ~Relay() override
        {
            if (listener_ >= 0)
                ::close(listener_);
        }
        bool listen(const QString &path)
        {
            const auto address = unixAddress(path);
            if (!address)
                return false;
            ::unlink(address->sun_path);
            listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0
                || ::listen(listener_, 8) != 0)
                return false;
            auto *notifier = new QSocketNotifier(qintptr(listener_), QSocketNotifier::Read, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this] {
                for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    ++counters_.connections;
                    links_ << new Link(client, servicePath_, mode_, counters_, this);
                }
            });
            if (holds(mode_))
                safety_->start();
            return true;
        }
        void setMode(Mode mode)
        {
            mode_ = mode;
            if (holds(mode))
                safety_->start();
            else
                safety_->stop();
            for (const QPointer<Link> &link : std::as_const(links_)) {
                if (link)
                    link->setMode(mode);
            }
        }

    private:
        QString servicePath_;
        Mode mode_;
        Counters &counters_;
        QTimer *safety_;
        int listener_ = -1;
        QList<QPointer<Link>> links_;
    };

    QTemporaryDir directory_;
    Counters counters_;
    QThread thread_;
    Relay *relay_;
};

// Points libspeechd (SPEECHD_ADDRESS) at a socket of the test's for as long as it lives.
class ServiceAddress {
public:
    explicit ServiceAddress(const QString &socketPath) : previous_(qgetenv("SPEECHD_ADDRESS"))
    {
        qputenv("SPEECHD_ADDRESS", "unix_socket:" + socketPath.toLocal8Bit());
    }
    ~ServiceAddress() { qputenv("SPEECHD_ADDRESS", previous_); }
    ServiceAddress(const ServiceAddress &) = delete;
    ServiceAddress &operator=(const ServiceAddress &) = delete;

private:
    QByteArray previous_;
};

// The program's locale (QLocale::setDefault) for as long as it lives. Outputs made meanwhile read
// it while they start, so they go first.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(previous_); }
    DefaultLocale(const DefaultLocale &) = delete;
    DefaultLocale &operator=(const DefaultLocale &) = delete;

private:
    QLocale previous_;
};

// A socket file that nobody listens on, as a crashed server leaves it: connecting is refused.
bool makeStaleSocket(const QString &path)
{
    const auto address = unixAddress(path);
    if (!address)
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) == 0;
    ::close(fd);
    return bound && QFileInfo(path).exists();
}

bool processGone(qint64 pid)
{
    // Not our child: a zombie awaiting its parent counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) == "Z";
}

// The threads of the outputs in this process, "<id> <state>": each output's own, and libspeechd's,
// which takes its name from the thread that starts it.
QStringList speechThreads()
{
    QStringList threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith("wavelength spee"))
            continue;
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        const QByteArray text = stat.open(QIODevice::ReadOnly) ? stat.readAll() : QByteArray();
        threads << task + QLatin1Char(' ') + QString::fromLatin1(text.mid(text.lastIndexOf(')') + 2, 1));
    }
    return threads;
}

} // namespace

class TestSpeechOutput : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // After QtTest's own handler, which it passes the messages on to.
        SpeechWarnings::install();
        const QString address = qEnvironmentVariable("SPEECHD_ADDRESS");
        QVERIFY2(address.startsWith(QLatin1String("unix_socket:")), qPrintable(address));
        harnessSocket = address.section(QLatin1Char(':'), 1);
    }
    // One output at a time, as loadSpeechOutput() asks: Qt's plugin hands each output's progress
    // to all of them, so the last events of one whose thread still ends would reach the next
    // test's output, which then takes another's text for its own. A thread left to finish by
    // itself is given the time a busy machine takes.
    void cleanup()
    {
        QTRY_VERIFY2_WITH_TIMEOUT(
            speechThreads().isEmpty(),
            qPrintable(QStringLiteral("speech threads still run: ") + speechThreads().join(u", ")), kTimeout);
    }

    // Each text is recorded exactly as said, in Russian.
    void saysTextExactly_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("frequency") << QStringLiteral("Частота 450 Гц");
        // speech-dispatcher's generic module cuts a text at ". ".
        QTest::newRow("sentences, decimal comma") << QStringLiteral("3,8 сантиметра. Уровень 8800.");
        QTest::newRow("quotes") << QStringLiteral("Кнопка «вкл», 'раз' и \"два\"");
        QTest::newRow("shell characters") << QStringLiteral("$HOME `ls` \\ ; & | *");
        QTest::newRow("Latin letters") << QStringLiteral("Hz, cm");
    }
    void saysTextExactly()
    {
        QFETCH(QString, text);
        auto output = loadSpeechOutput(moduleDirectory());
        QVERIFY2(output, "the module did not load");
        const qsizetype before = spoken().size();
        output->say(text);
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{text}), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(shown(languagesSince(before)), shown(QStringList{QStringLiteral("ru")}), kTimeout);
    }

    // Russian whatever the program's locale, which is left as it is. Qt's plugin starts differently
    // by locale (under C it finds no voice at first), so the first text, said while another client
    // speaks, is checked for each: it waits its turn and cuts nothing off.
    void speaksRussianInAnyLocale_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("C") << QLocale::c();
        QTest::newRow("en_US") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("de_DE") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("ru_RU") << QLocale(QLocale::Russian, QLocale::Russia);
    }
    void speaksRussianInAnyLocale()
    {
        QFETCH(QLocale, locale);
        OtherClient other;
        QVERIFY2(other.start(), qPrintable(other.seen()));
        // Held until the other client speaks, so that ours starts and speaks meanwhile.
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::Hold);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        const DefaultLocale programLocale(locale);
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        QCOMPARE(QLocale(), locale);
        const qsizetype before = spoken().size();
        QVERIFY2(other.say(QStringLiteral("Orca reads on")), qPrintable(other.seen()));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("Orca reads on")}),
                                  kTimeout);
        own->say(QStringLiteral("Уровень 3"));
        proxy.setMode(ServiceProxy::Mode::Pass);
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)),
                                  shown(QStringList{QStringLiteral("Orca reads on"), QStringLiteral("Уровень 3")}),
                                  kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(languagesSince(before).size(), 2, kTimeout);
        QCOMPARE(languagesSince(before).last(), QStringLiteral("ru"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(other.events()),
                                  shown(QStringList{QStringLiteral("begin"), QStringLiteral("end")}), kTimeout);
        QCOMPARE(QLocale(), locale);
    }

    // The call returns while the service has not answered yet, and the GUI thread's loop goes on.
    // Texts said meanwhile wait as any others do: the newest is spoken once the service answers.
    void startsWithoutWaitingForTheService()
    {
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::Hold);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        QVERIFY2(!proxy.releasedItself(), "loadSpeechOutput waited for the speech service");
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(1);
        // The output has asked the service and waits for its answer, in its own thread.
        QTRY_VERIFY_WITH_TIMEOUT(proxy.bytesFromClients() > 0 && ticks >= 3, kTimeout);
        QCOMPARE(proxy.bytesToClients(), 0);
        const qsizetype before = spoken().size();
        own->say(QStringLiteral("один"));
        own->say(QStringLiteral("два"));
        own->say(QStringLiteral("три"));
        proxy.setMode(ServiceProxy::Mode::Pass);
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("три")}), kTimeout);
        // The older ones are gone, not queued behind it.
        own->say(QStringLiteral("четыре"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)),
                                  shown(QStringList{QStringLiteral("три"), QStringLiteral("четыре")}), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(shown(languagesSince(before)),
                                  shown(QStringList{QStringLiteral("ru"), QStringLiteral("ru")}), kTimeout);
    }

    // libspeechd writes to its socket with write(): a service that goes away just as a text is
    // written would end the program with SIGPIPE. The speech threads block it: ours and
    // libspeechd's, which inherits our thread's name.
    void speechThreadsBlockBrokenPipe()
    {
        auto output = loadSpeechOutput(moduleDirectory());
        QVERIFY(output);
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("связь"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("связь")}), kTimeout);
        const QDir tasks(QStringLiteral("/proc/self/task"));
        int found = 0;
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(tasks.filePath(task + QStringLiteral("/comm")));
            if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith("wavelength spee"))
                continue;
            ++found;
            QFile status(tasks.filePath(task + QStringLiteral("/status")));
            QVERIFY(status.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = status.readAll().split('\n');
            const auto blocked = std::find_if(lines.cbegin(), lines.cend(),
                                              [](const QByteArray &line) { return line.startsWith("SigBlk:"); });
            QVERIFY(blocked != lines.cend());
            bool ok = false;
            const qulonglong mask = blocked->mid(7).trimmed().toULongLong(&ok, 16);
            QVERIFY(ok);
            QVERIFY2(mask & (1ULL << (SIGPIPE - 1)),
                     qPrintable(QStringLiteral("thread %1 lets SIGPIPE through").arg(task)));
        }
        QVERIFY2(found >= 2, "the output's thread and libspeechd's were not found");
    }

    // While one text is spoken, only the newest of those said meanwhile follows it. The service's
    // events wait in the proxy, so that the first text cannot have ended for the output before the
    // other two are said, however slow the machine.
    void newestWaitingTextFollows()
    {
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::HoldEvents);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        auto output = loadSpeechOutput(moduleDirectory(), kHeldEventsLimit);
        QVERIFY(output);
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("первый"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("первый")}), kTimeout);
        output->say(QStringLiteral("второй"));
        output->say(QStringLiteral("третий"));
        proxy.setMode(ServiceProxy::Mode::Pass);
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)),
                                  shown(QStringList{QStringLiteral("первый"), QStringLiteral("третий")}), kTimeout);
        QVERIFY2(!proxy.releasedItself(), "the proxy gave up holding the events");
    }

    // A text said while ours speaks and another client's waits in the queue
    // neither cancels the other client's text nor goes before it.
    void anotherClientIsNeverCutOff()
    {
        OtherClient other;
        QVERIFY2(other.start(), qPrintable(other.seen()));
        // As above: ours stays the one speaking for the output until the proxy lets its end through.
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::HoldEvents);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        auto output = loadSpeechOutput(moduleDirectory(), kHeldEventsLimit);
        QVERIFY(output);
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("наш первый"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("наш первый")}),
                                  kTimeout);
        QVERIFY2(other.say(QStringLiteral("Orca reads a long sentence")), qPrintable(other.seen()));
        output->say(QStringLiteral("наш второй"));
        output->say(QStringLiteral("наш третий"));
        proxy.setMode(ServiceProxy::Mode::Pass);
        QTRY_COMPARE_WITH_TIMEOUT(
            shown(spokenSince(before)),
            shown(QStringList{QStringLiteral("наш первый"), QStringLiteral("Orca reads a long sentence"),
                              QStringLiteral("наш третий")}),
            kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(shown(other.events()),
                                  shown(QStringList{QStringLiteral("begin"), QStringLiteral("end")}), kTimeout);
    }

    // Qt's plugin cancels every client's speech when it is destroyed; ours must not.
    void destroyingLeavesAnotherClientSpeaking()
    {
        OtherClient other;
        QVERIFY2(other.start(), qPrintable(other.seen()));
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        const qsizetype before = spoken().size();
        own->say(QStringLiteral("наш"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("наш")}), kTimeout);
        QVERIFY2(other.say(QStringLiteral("Orca goes on")), qPrintable(other.seen()));
        own.reset();
        QTRY_COMPARE_WITH_TIMEOUT(shown(other.events()),
                                  shown(QStringList{QStringLiteral("begin"), QStringLiteral("end")}), kTimeout);
        QCOMPARE(shown(spokenSince(before)), shown(QStringList{QStringLiteral("наш"), QStringLiteral("Orca goes on")}));
    }

    // Destroyed while Qt's plugin still waits for the service, the output gives up waiting for its
    // thread. That thread says nothing more and, once the plugin returns, ends, its cancel leaving
    // the other client's speech alone.
    void destroyingWhileStartingLeavesAnotherClientSpeaking()
    {
        OtherClient other;
        QVERIFY2(other.start(), qPrintable(other.seen()));
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::Hold);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        own->say(QStringLiteral("наш"));
        QTRY_VERIFY_WITH_TIMEOUT(proxy.bytesFromClients() > 0, kTimeout);
        const qsizetype warnings = SpeechWarnings::count();
        own.reset();
        QVERIFY2(!proxy.releasedItself(), "the output's destruction waited for the speech service");
        QCOMPARE(SpeechWarnings::since(warnings, QStringLiteral("did not stop")), 1);
        const qsizetype before = spoken().size();
        QVERIFY2(other.say(QStringLiteral("Orca goes on")), qPrintable(other.seen()));
        QVERIFY2(other.say(QStringLiteral("Orca goes on and on")), qPrintable(other.seen()));
        // Released while the other client speaks (its second text may have begun on a slow machine).
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before).mid(0, 1)),
                                  shown(QStringList{QStringLiteral("Orca goes on")}), kTimeout);
        proxy.setMode(ServiceProxy::Mode::Pass);
        // The plugin has started, been destroyed and closed its connection.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.closed(), 1, kTimeout);
        QCOMPARE(proxy.queued(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(
            shown(spokenSince(before)),
            shown(QStringList{QStringLiteral("Orca goes on"), QStringLiteral("Orca goes on and on")}), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(shown(other.events()),
                                  shown(QStringList{QStringLiteral("begin"), QStringLiteral("end"),
                                                    QStringLiteral("begin"), QStringLiteral("end")}),
                                  kTimeout);
    }

    // Another program's "cancel all" drops our text before it starts. A plugin that started
    // Ready says nothing of it (its state was Ready already), so the next text goes only once the
    // limit has passed; one that started voiceless (C) reports Ready at once, long before its limit.
    void textDroppedUnstartedDoesNotSilenceUs_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("limitMilliseconds");
        QTest::addColumn<int>("textsTakenAsLost");
        QTest::newRow("ru_RU") << QLocale(QLocale::Russian, QLocale::Russia) << 1500 << 1;
        QTest::newRow("C") << QLocale::c() << 10 * kTimeout << 0;
    }
    void textDroppedUnstartedDoesNotSilenceUs()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, limitMilliseconds);
        QFETCH(int, textsTakenAsLost);
        OtherClient other;
        QVERIFY2(other.start(), qPrintable(other.seen()));
        // Passes everything on; it shows when the service has our text.
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::Pass);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        const DefaultLocale programLocale(locale);
        const qsizetype warnings = SpeechWarnings::count();
        auto own = loadSpeechOutput(moduleDirectory(), std::chrono::milliseconds(limitMilliseconds));
        QVERIFY(own);
        const qsizetype before = spoken().size();
        // It speaks until the cancel, so that ours waits behind it however slow the machine.
        QVERIFY2(other.say(QStringLiteral("long [held]")), qPrintable(other.seen()));
        QVERIFY2(other.say(QStringLiteral("longer")), qPrintable(other.seen()));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("long [held]")}),
                                  kTimeout);
        own->say(QStringLiteral("отменённый"));
        // Queued behind the other client's texts.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.queued(), 1, kTimeout);
        QVERIFY2(other.cancelAll(), qPrintable(other.seen()));
        own->say(QStringLiteral("следующий"));
        // speech-dispatcher's cancel of all speech stops the text that speaks and may start the
        // next one queued for an instant, before it empties the queues: the other client's second
        // text stands between its first and ours for that.
        const auto heard = [&] {
            QStringList texts = spokenSince(before);
            texts.removeAll(QStringLiteral("longer"));
            return texts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(
            shown(heard()), shown(QStringList{QStringLiteral("long [held]"), QStringLiteral("следующий")}), kTimeout);
        // The warnings up to the moment the service took the next text: one about that text
        // itself could only come a limit later.
        const QList<qsizetype> whenQueued = proxy.warningsWhenQueued();
        QCOMPARE(whenQueued.size(), 2);
        QCOMPARE(SpeechWarnings::between(warnings, whenQueued.at(1), QStringLiteral("did not start")),
                 textsTakenAsLost);
    }

    void noModuleInDirectory_data()
    {
        QTest::addColumn<QString>("holds");
        QTest::newRow("nothing") << QString();
        QTest::newRow("a text file of the module's name") << QStringLiteral("text");
        QTest::newRow("a library without the factory") << QStringLiteral("library");
        QTest::newRow("relative path") << QStringLiteral("relative");
    }
    void noModuleInDirectory()
    {
        QFETCH(QString, holds);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString module = directory.filePath(QStringLiteral(WAVELENGTH_SPEECH_MODULE_FILE));
        if (holds == QLatin1String("text")) {
            QFile file(module);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not a library\n");
        } else if (holds == QLatin1String("library")) {
            // One already loaded, so that nothing new enters the process.
            Dl_info info{};
            QVERIFY(::dladdr(reinterpret_cast<void *>(&qVersion), &info) && info.dli_fname);
            QVERIFY(QFile::link(QString::fromLocal8Bit(info.dli_fname), module));
        }
        const QString path =
            holds == QLatin1String("relative") ? QStringLiteral("lib/wavelength-lab") : directory.path();
        QVERIFY(!loadSpeechOutput(path));
    }

    // No service to be had: the output finds out in its own thread, says why, and stays silent
    // even once a service is there, while a new output reaches it.
    void unreachableServiceGivesSilentOutput_data()
    {
        QTest::addColumn<QString>("service");
        QTest::newRow("no socket file") << QStringLiteral("none");
        QTest::newRow("socket file nobody listens on") << QStringLiteral("stale");
        QTest::newRow("server hangs up at the first command") << QStringLiteral("hangs up");
    }
    void unreachableServiceGivesSilentOutput()
    {
        QFETCH(QString, service);
        const bool hangsUp = service == QLatin1String("hangs up");
        ServiceProxy proxy(harnessSocket, hangsUp ? ServiceProxy::Mode::HangUp : ServiceProxy::Mode::Pass);
        if (hangsUp)
            QVERIFY(proxy.listen());
        else if (service == QLatin1String("stale"))
            QVERIFY(makeStaleSocket(proxy.path()));
        const ServiceAddress address(proxy.path());
        const qsizetype warnings = SpeechWarnings::count();
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        own->say(QStringLiteral("в пустоту"));
        QTRY_COMPARE_WITH_TIMEOUT(SpeechWarnings::since(warnings, QStringLiteral("speech-dispatcher not available")), 1,
                                  kTimeout);
        if (hangsUp)
            proxy.setMode(ServiceProxy::Mode::Pass);
        else
            QVERIFY(proxy.listen());
        const int connections = proxy.connections();
        const qsizetype before = spoken().size();
        own->say(QStringLiteral("после"));
        auto fresh = loadSpeechOutput(moduleDirectory());
        QVERIFY(fresh);
        fresh->say(QStringLiteral("новый"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("новый")}), kTimeout);
        QCOMPARE(proxy.connections(), connections + 1);
        own.reset();
        fresh.reset();
        // Neither thread waits on anything: both end (whether waited for or left to end by itself,
        // which depends on how busy the machine is).
        QTRY_VERIFY2_WITH_TIMEOUT(
            speechThreads().isEmpty(),
            qPrintable(QStringLiteral("speech threads still run: ") + speechThreads().join(u", ")), kTimeout);
    }

    // Last: it stops the harness's server. Nothing is said any more, and the program goes on.
    void serviceGoesAway()
    {
        const qint64 server = qEnvironmentVariableIntValue("WAVELENGTH_SPEECH_DISPATCHER_PID");
        QVERIFY(server > 0);
        auto output = loadSpeechOutput(moduleDirectory());
        QVERIFY(output);
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("до"));
        QTRY_COMPARE_WITH_TIMEOUT(shown(spokenSince(before)), shown(QStringList{QStringLiteral("до")}), kTimeout);
        QCOMPARE(::kill(pid_t(server), SIGTERM), 0);
        // speech-dispatcher sometimes hangs in its own shut-down on a busy
        // machine; what the client sees of a kill is the same closed socket.
        if (!QTest::qWaitFor([server] { return processGone(server); }, 3000))
            ::kill(pid_t(server), SIGKILL);
        QTRY_VERIFY_WITH_TIMEOUT(processGone(server), kTimeout);
        output->say(QStringLiteral("после"));
        output->say(QStringLiteral("ещё"));
        const qsizetype warnings = SpeechWarnings::count();
        auto late = loadSpeechOutput(moduleDirectory());
        QVERIFY(late);
        late->say(QStringLiteral("поздно"));
        QTRY_COMPARE_WITH_TIMEOUT(SpeechWarnings::since(warnings, QStringLiteral("speech-dispatcher not available")), 1,
                                  kTimeout);
        late.reset();
        output.reset();
        // Neither waits for the service that has gone: their threads end.
        QTRY_VERIFY2_WITH_TIMEOUT(
            speechThreads().isEmpty(),
            qPrintable(QStringLiteral("speech threads still run: ") + speechThreads().join(u", ")), kTimeout);
    }

private:
    QString harnessSocket;
};

namespace {

QString missingPrerequisite()
{
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS") || qEnvironmentVariableIsEmpty("WAVELENGTH_SPEECH_LOG"))
        return QStringLiteral("SPEECHD_ADDRESS is not set: run it under tests/harness/with-speech-dispatcher.sh");
    // Never the system's speech-dispatcher: a failed connect would start it.
    if (qEnvironmentVariableIsEmpty("SPEECHD_CMD"))
        return QStringLiteral("SPEECHD_CMD is not set: run it under tests/harness/with-speech-dispatcher.sh");
    const QString plugin =
        QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/texttospeech/libqtexttospeech_speechd.so");
    if (!QFile::exists(plugin))
        return QStringLiteral("Qt's speechd plugin is not installed (qt6-speech-speechd-plugin)");
    QProcess python;
    python.start(QStringLiteral(SYSTEM_PYTHON3), {QStringLiteral("-c"), QStringLiteral("import speechd")});
    if (!python.waitForFinished(kTimeout) || python.exitStatus() != QProcess::NormalExit || python.exitCode() != 0)
        return QStringLiteral("python3-speechd is not installed");
    return {};
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (const QString why = missingPrerequisite(); !why.isEmpty()) {
        std::printf("skipped, because %s\n", qPrintable(why));
        return 77;
    }
    TestSpeechOutput test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_speech_output.moc"
