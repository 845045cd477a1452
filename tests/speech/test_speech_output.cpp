// The speech module against a real speech-dispatcher: the private one that
// tests/harness/with-speech-dispatcher.sh starts, whose output module writes
// down each utterance as it starts (WAVELENGTH_SPEECH_LOG) and then "speaks"
// for WAVELENGTH_SPEECH_SECONDS. Where the order of events matters, a socket
// of the test's own (ServiceProxy) sits between the module and that server: it
// holds the server's answers back, hangs up, or shows what the server took.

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
                               kTimeout) &&
               lines_.contains(line);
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
    static qsizetype since(qsizetype before, const QString &fragment)
    {
        QMutexLocker lock(&mutex());
        const QStringList later = messages().mid(before);
        return std::count_if(later.cbegin(), later.cend(), [&](const QString &message) { return message.contains(fragment); });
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
        Pass, // forwards both ways
        Hold, // forwards the client's commands and keeps the service's answers, until Pass
        HangUp, // closes each connection once its first command has come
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
        QMetaObject::invokeMethod(relay_, [&] { listening = relay_->listen(path()); }, Qt::BlockingQueuedConnection);
        return listening;
    }
    void setMode(Mode mode)
    {
        QMetaObject::invokeMethod(relay_, [&] { relay_->setMode(mode); }, Qt::BlockingQueuedConnection);
    }

    int connections() const { return counters_.connections; }
    // Connections whose client has gone, or that were hung up on.
    int closed() const { return counters_.closed; }
    qint64 bytesFromClients() const { return counters_.bytesFromClients; }
    qint64 bytesToClients() const { return counters_.bytesToClients; }
    // Texts the service has taken ("225 OK MESSAGE QUEUED").
    int queued() const { return counters_.queued; }
    // A hold ends by itself after kSafetyRelease, so that a caller that waits for the service
    // fails the test instead of hanging it.
    bool releasedItself() const { return counters_.releasedItself; }

private:
    static constexpr int kSafetyRelease = 20000;

    struct Counters {
        std::atomic<int> connections{0};
        std::atomic<int> closed{0};
        std::atomic<qint64> bytesFromClients{0};
        std::atomic<qint64> bytesToClients{0};
        std::atomic<int> queued{0};
        std::atomic<bool> releasedItself{false};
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
            if (service_ < 0 || !address ||
                ::connect(service_, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0) {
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
            if (mode_ != Mode::Hold)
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
            held_ += data;
            if (mode_ != Mode::Hold)
                flush();
        }
        void flush()
        {
            if (held_.isEmpty() || client_ < 0)
                return;
            lines_ += held_;
            for (qsizetype end; (end = lines_.indexOf("\r\n")) >= 0; lines_.remove(0, end + 2)) {
                if (lines_.first(end) == "225 OK MESSAGE QUEUED")
                    ++counters_.queued;
            }
            counters_.bytesToClients += held_.size();
            if (!sendAll(client_, std::exchange(held_, QByteArray())))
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
        QByteArray held_;
        QByteArray lines_;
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
            if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr *>(&*address), sizeof *address) != 0 ||
                ::listen(listener_, 8) != 0)
                return false;
            auto *notifier = new QSocketNotifier(qintptr(listener_), QSocketNotifier::Read, this);
            QObject::connect(notifier, &QSocketNotifier::activated, this, [this] {
                for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                    ++counters_.connections;
                    links_ << new Link(client, servicePath_, mode_, counters_, this);
                }
            });
            if (mode_ == Mode::Hold)
                safety_->start();
            return true;
        }
        void setMode(Mode mode)
        {
            mode_ = mode;
            if (mode == Mode::Hold)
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
        output = loadSpeechOutput(moduleDirectory());
        QVERIFY2(output, "the module did not load");
    }
    void cleanupTestCase() { output.reset(); }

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
        const qsizetype before = spoken().size();
        output->say(text);
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{text}, kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(languagesSince(before), QStringList{QStringLiteral("ru")}, kTimeout);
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
        QVERIFY(other.start());
        // Held until the other client speaks, so that ours starts and speaks meanwhile.
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::Hold);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        const DefaultLocale programLocale(locale);
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        QCOMPARE(QLocale(), locale);
        const qsizetype before = spoken().size();
        QVERIFY(other.say(QStringLiteral("Orca reads on")));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("Orca reads on")}, kTimeout);
        own->say(QStringLiteral("Уровень 3"));
        proxy.setMode(ServiceProxy::Mode::Pass);
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before),
                                  (QStringList{QStringLiteral("Orca reads on"), QStringLiteral("Уровень 3")}), kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(languagesSince(before).size(), 2, kTimeout);
        QCOMPARE(languagesSince(before).last(), QStringLiteral("ru"));
        QTRY_COMPARE_WITH_TIMEOUT(other.events(), (QStringList{QStringLiteral("begin"), QStringLiteral("end")}), kTimeout);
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
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("три")}, kTimeout);
        // The older ones are gone, not queued behind it.
        own->say(QStringLiteral("четыре"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), (QStringList{QStringLiteral("три"), QStringLiteral("четыре")}),
                                  kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(languagesSince(before), (QStringList{QStringLiteral("ru"), QStringLiteral("ru")}),
                                  kTimeout);
    }

    // libspeechd writes to its socket with write(): a service that goes away just as a text is
    // written would end the program with SIGPIPE. The speech threads block it: ours and
    // libspeechd's, which inherits our thread's name.
    void speechThreadsBlockBrokenPipe()
    {
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("связь"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("связь")}, kTimeout);
        const QDir tasks(QStringLiteral("/proc/self/task"));
        int speechThreads = 0;
        for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile name(tasks.filePath(task + QStringLiteral("/comm")));
            if (!name.open(QIODevice::ReadOnly) || !name.readAll().startsWith("wavelength spee"))
                continue;
            ++speechThreads;
            QFile status(tasks.filePath(task + QStringLiteral("/status")));
            QVERIFY(status.open(QIODevice::ReadOnly));
            const QList<QByteArray> lines = status.readAll().split('\n');
            const auto blocked = std::find_if(lines.cbegin(), lines.cend(),
                                              [](const QByteArray &line) { return line.startsWith("SigBlk:"); });
            QVERIFY(blocked != lines.cend());
            bool ok = false;
            const qulonglong mask = blocked->mid(7).trimmed().toULongLong(&ok, 16);
            QVERIFY(ok);
            QVERIFY2(mask & (1ULL << (SIGPIPE - 1)), qPrintable(QStringLiteral("thread %1 lets SIGPIPE through").arg(task)));
        }
        QVERIFY2(speechThreads >= 2, "the output's thread and libspeechd's were not found");
    }

    // While one text is spoken, only the newest of those said meanwhile follows it.
    void newestWaitingTextFollows()
    {
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("первый"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("первый")}, kTimeout);
        output->say(QStringLiteral("второй"));
        output->say(QStringLiteral("третий"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), (QStringList{QStringLiteral("первый"), QStringLiteral("третий")}),
                                  kTimeout);
    }

    // A text said while ours speaks and another client's waits in the queue
    // neither cancels the other client's text nor goes before it.
    void anotherClientIsNeverCutOff()
    {
        OtherClient other;
        QVERIFY(other.start());
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("наш первый"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("наш первый")}, kTimeout);
        QVERIFY(other.say(QStringLiteral("Orca reads a long sentence")));
        output->say(QStringLiteral("наш второй"));
        output->say(QStringLiteral("наш третий"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before),
                                  (QStringList{QStringLiteral("наш первый"), QStringLiteral("Orca reads a long sentence"),
                                               QStringLiteral("наш третий")}),
                                  kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(other.events(), (QStringList{QStringLiteral("begin"), QStringLiteral("end")}), kTimeout);
    }

    // Qt's plugin cancels every client's speech when it is destroyed; ours must not.
    void destroyingLeavesAnotherClientSpeaking()
    {
        OtherClient other;
        QVERIFY(other.start());
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        const qsizetype before = spoken().size();
        own->say(QStringLiteral("наш"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("наш")}, kTimeout);
        QVERIFY(other.say(QStringLiteral("Orca goes on")));
        own.reset();
        QTRY_COMPARE_WITH_TIMEOUT(other.events(), (QStringList{QStringLiteral("begin"), QStringLiteral("end")}), kTimeout);
        QCOMPARE(spokenSince(before), (QStringList{QStringLiteral("наш"), QStringLiteral("Orca goes on")}));
    }

    // Destroyed while Qt's plugin still waits for the service, the output gives up waiting for its
    // thread. That thread says nothing more and, once the plugin returns, ends, its cancel leaving
    // the other client's speech alone.
    void destroyingWhileStartingLeavesAnotherClientSpeaking()
    {
        OtherClient other;
        QVERIFY(other.start());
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
        QVERIFY(other.say(QStringLiteral("Orca goes on")));
        QVERIFY(other.say(QStringLiteral("Orca goes on and on")));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("Orca goes on")}, kTimeout);
        proxy.setMode(ServiceProxy::Mode::Pass);
        // The plugin has started, been destroyed and closed its connection.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.closed(), 1, kTimeout);
        QCOMPARE(proxy.queued(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before),
                                  (QStringList{QStringLiteral("Orca goes on"), QStringLiteral("Orca goes on and on")}),
                                  kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(other.events(),
                                  (QStringList{QStringLiteral("begin"), QStringLiteral("end"), QStringLiteral("begin"),
                                               QStringLiteral("end")}),
                                  kTimeout);
    }

    // Another program's "cancel all" drops our text before it starts. A plugin that started
    // Ready says nothing of it (its state was Ready already), so the next text comes only after
    // the limit; one that started voiceless (C) reports Ready at once.
    void textDroppedUnstartedDoesNotSilenceUs_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<int>("textsTakenAsLost");
        QTest::newRow("ru_RU") << QLocale(QLocale::Russian, QLocale::Russia) << 1;
        QTest::newRow("C") << QLocale::c() << 0;
    }
    void textDroppedUnstartedDoesNotSilenceUs()
    {
        QFETCH(QLocale, locale);
        QFETCH(int, textsTakenAsLost);
        OtherClient other;
        QVERIFY(other.start());
        // Passes everything on; it shows when the service has our text.
        ServiceProxy proxy(harnessSocket, ServiceProxy::Mode::Pass);
        QVERIFY(proxy.listen());
        const ServiceAddress address(proxy.path());
        const DefaultLocale programLocale(locale);
        const qsizetype warnings = SpeechWarnings::count();
        auto own = loadSpeechOutput(moduleDirectory(), std::chrono::milliseconds(1500));
        QVERIFY(own);
        const qsizetype before = spoken().size();
        QVERIFY(other.say(QStringLiteral("long")));
        QVERIFY(other.say(QStringLiteral("longer")));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("long")}, kTimeout);
        own->say(QStringLiteral("отменённый"));
        // Queued behind the other client's texts.
        QTRY_COMPARE_WITH_TIMEOUT(proxy.queued(), 1, kTimeout);
        QVERIFY(other.cancelAll());
        own->say(QStringLiteral("следующий"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), (QStringList{QStringLiteral("long"), QStringLiteral("следующий")}),
                                  kTimeout);
        QCOMPARE(SpeechWarnings::since(warnings, QStringLiteral("did not start")), textsTakenAsLost);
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
        const QString path = holds == QLatin1String("relative") ? QStringLiteral("lib/wavelength-lab") : directory.path();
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
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("новый")}, kTimeout);
        QCOMPARE(proxy.connections(), connections + 1);
        own.reset();
        fresh.reset();
        QCOMPARE(SpeechWarnings::since(warnings, QStringLiteral("did not stop")), 0);
    }

    // Last: it stops the harness's server. Nothing is said any more, and the program goes on.
    void serviceGoesAway()
    {
        const qint64 server = qEnvironmentVariableIntValue("WAVELENGTH_SPEECH_DISPATCHER_PID");
        QVERIFY(server > 0);
        const qsizetype before = spoken().size();
        output->say(QStringLiteral("до"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("до")}, kTimeout);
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
        QCOMPARE(SpeechWarnings::since(warnings, QStringLiteral("did not stop")), 0);
    }

private:
    QString harnessSocket;
    std::unique_ptr<SpeechOutput> output;
};

namespace {

QString missingPrerequisite()
{
    if (qEnvironmentVariableIsEmpty("SPEECHD_ADDRESS") || qEnvironmentVariableIsEmpty("WAVELENGTH_SPEECH_LOG"))
        return QStringLiteral("SPEECHD_ADDRESS is not set: run it under tests/harness/with-speech-dispatcher.sh");
    // Never the system's speech-dispatcher: a failed connect would start it.
    if (qEnvironmentVariableIsEmpty("SPEECHD_CMD"))
        return QStringLiteral("SPEECHD_CMD is not set: run it under tests/harness/with-speech-dispatcher.sh");
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                           QStringLiteral("/texttospeech/libqtexttospeech_speechd.so");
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
