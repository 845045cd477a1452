// The speech module against a real speech-dispatcher: the private one that
// tests/harness/with-speech-dispatcher.sh starts, whose output module writes
// down each utterance as it starts (WAVELENGTH_SPEECH_LOG) and then "speaks"
// for WAVELENGTH_SPEECH_SECONDS.

#include "platform/speech.h"

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <memory>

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

// Another program speaking through the same service: tests/platform/speech_client.py.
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
        output = loadSpeechOutput(moduleDirectory());
        QVERIFY2(output, "the module did not connect to the private speech-dispatcher");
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

    // Russian whatever the program's locale, which is left as it was.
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
        const QLocale previous;
        QLocale::setDefault(locale);
        const auto restore = qScopeGuard([&] { QLocale::setDefault(previous); });
        auto own = loadSpeechOutput(moduleDirectory());
        QVERIFY(own);
        QCOMPARE(QLocale(), locale);
        const qsizetype before = spoken().size();
        own->say(QStringLiteral("Уровень 3"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("Уровень 3")}, kTimeout);
        QTRY_COMPARE_WITH_TIMEOUT(languagesSince(before), QStringList{QStringLiteral("ru")}, kTimeout);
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

    // Another program's "cancel all" drops our text before it starts, and the
    // plugin says nothing of it: the next text still comes, after the limit.
    void textDroppedUnstartedDoesNotSilenceUs()
    {
        OtherClient other;
        QVERIFY(other.start());
        auto own = loadSpeechOutput(moduleDirectory(), std::chrono::milliseconds(1500));
        QVERIFY(own);
        const qsizetype before = spoken().size();
        QVERIFY(other.say(QStringLiteral("long")));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), QStringList{QStringLiteral("long")}, kTimeout);
        own->say(QStringLiteral("отменённый"));
        QVERIFY(other.cancelAll());
        own->say(QStringLiteral("следующий"));
        QTRY_COMPARE_WITH_TIMEOUT(spokenSince(before), (QStringList{QStringLiteral("long"), QStringLiteral("следующий")}),
                                  kTimeout);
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

    void noSpeechServiceReachable()
    {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QByteArray address = qgetenv("SPEECHD_ADDRESS");
        const auto restore = qScopeGuard([&] { qputenv("SPEECHD_ADDRESS", address); });
        qputenv("SPEECHD_ADDRESS", "unix_socket:" + directory.filePath(QStringLiteral("nobody.sock")).toLocal8Bit());
        QVERIFY(!loadSpeechOutput(moduleDirectory()));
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
        QTRY_VERIFY_WITH_TIMEOUT(processGone(server), kTimeout);
        output->say(QStringLiteral("после"));
        output->say(QStringLiteral("ещё"));
        QVERIFY(!loadSpeechOutput(moduleDirectory()));
        output.reset();
    }

private:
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
