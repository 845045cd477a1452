// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded at run time only once a screen reader is found, so that the lab's start never
// loads Qt's TextToSpeech.

#include "base/logging.h"
#include "speech/speech.h"

#include "speech_factory.h"

#include <QDeadlineTimer>
#include <QLocale>
#include <QLoggingCategory>
#include <QMutex>
#include <QTextToSpeech>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

namespace {
// How long destroying an output waits for its thread. Stopping takes a few milliseconds; only a
// thread still inside Qt's plugin (listing espeak-ng's voices takes 1.7 s, a service that accepts
// but never answers takes for ever) takes longer, and is left to finish by itself: the output goes
// as the lab closes, whose window is gone already, and a close within the voice's first two
// seconds used to wait that long.
constexpr std::chrono::milliseconds kStopLimit{50};

// What the output (in the GUI thread) and its speech thread share.
class Mailbox {
public:
    // Keeps text as the one waiting, in place of any older one. True when the speech thread has
    // to be woken: no wake-up is queued for it yet.
    bool put(const QString &text)
    {
        QMutexLocker lock(&mutex_);
        if (failed_)
            return false;
        waiting_ = text;
        return !std::exchange(wakeQueued_, true);
    }
    // The speech thread has its wake-up: the next put() queues another.
    void woken()
    {
        QMutexLocker lock(&mutex_);
        wakeQueued_ = false;
    }
    QString take()
    {
        QMutexLocker lock(&mutex_);
        return std::exchange(waiting_, QString());
    }
    bool hasWaiting()
    {
        QMutexLocker lock(&mutex_);
        return !waiting_.isEmpty();
    }
    // For good: texts are dropped from now on.
    void fail()
    {
        QMutexLocker lock(&mutex_);
        failed_ = true;
        waiting_.clear();
    }

    // Set by the output before it asks the thread to quit: nothing more goes to the plugin.
    std::atomic<bool> stopping{false};
    // Set by the speech thread once Qt's plugin has been made, which takes up to two seconds.
    std::atomic<bool> started{false};

private:
    QMutex mutex_;
    QString waiting_;
    bool wakeQueued_ = false;
    bool failed_ = false;
};

std::optional<QLocale> russianLocale(const QList<QLocale> &available)
{
    const QLocale russia(QLocale::Russian, QLocale::Russia);
    if (available.contains(russia))
        return russia;
    for (const QLocale &locale : available) {
        if (locale.language() == QLocale::Russian)
            return locale;
    }
    return std::nullopt;
}

// Owns the QTextToSpeech, and is used only in the speech thread: every call into Qt's plugin, and
// so into libspeechd, is made there. Qt 6.4's speechd plugin, asked to say something while it isn't
// Ready, first cancels every client's speech, a screen reader's too (spd_cancel_all). So a text
// goes to it only while it is Ready, and a text that comes meanwhile waits in the mailbox, where a
// newer one replaces it.
class SpeechEngine final : public QObject {
public:
    // In the GUI thread; touches nothing of the plugin.
    SpeechEngine(std::shared_ptr<Mailbox> mailbox, std::chrono::milliseconds unstartedLimit)
        : mailbox_(std::move(mailbox)), unstarted_(new QTimer(this))
    {
        unstarted_->setSingleShot(true);
        unstarted_->setInterval(unstartedLimit);
        QObject::connect(unstarted_, &QTimer::timeout, this, [this] {
            qCWarning(lcSpeech) << "a text did not start within" << unstarted_->interval() << "ms; taken as lost";
            outstanding_ = false;
            sayWaiting();
        });
    }

    // Connects to speech-dispatcher; takes as long as Qt's plugin needs to list the service's voices.
    void start()
    {
        speech_ = std::make_unique<QTextToSpeech>(QStringLiteral("speechd"));
        if (mailbox_->stopping)
            return;
        if (!chooseRussianVoice()) {
            // Here, not in the GUI thread: the plugin's destructor talks to the service.
            speech_.reset();
            return;
        }
        // The plugin reports from libspeechd's thread; the signal reaches us queued, in ours.
        QObject::connect(speech_.get(), &QTextToSpeech::stateChanged, this,
                         [this](QTextToSpeech::State state) { stateChanged(state); });
        sayWaiting();
    }

    // The output's wake-up: a text may be waiting.
    void woken()
    {
        mailbox_->woken();
        sayWaiting();
    }

private:
    bool chooseRussianVoice()
    {
        // The plugin takes its first voice from the program's locale and ends in a Configuration
        // error when that locale has none, as under LANG=C. It is connected all the same and has
        // listed the voices, so setLocale() can still give it one.
        const bool voiceless = speech_->state() == QTextToSpeech::Error
                               && speech_->errorReason() == QTextToSpeech::ErrorReason::Configuration;
        if (speech_->state() == QTextToSpeech::Error && (!voiceless || speech_->availableLocales().isEmpty()))
            return fail(QStringLiteral("speech-dispatcher not available: ") + speech_->errorString());
        // A failed setLocale() puts a Ready plugin in Error, so only a locale it has is asked for.
        if (const auto russian = russianLocale(speech_->availableLocales()); russian && speech_->locale() != *russian)
            speech_->setLocale(*russian);
        const bool russianVoice = speech_->locale().language() == QLocale::Russian;
        if (voiceless && !russianVoice)
            return fail(QStringLiteral("no voice for Russian or the program's locale: ") + speech_->errorString());
        if (!voiceless && speech_->state() == QTextToSpeech::Error)
            return fail(QStringLiteral("no Russian voice could be set: ") + speech_->errorString());
        // Otherwise, with no Russian voice, the one of the program's locale (the desktop's).
        // The plugin stays in its Error state until its first text begins; nothing of ours is
        // queued yet, so that text may go (its cancel, through the stand-in below, meets none).
        errorFromStart_ = voiceless;
        return true;
    }

    bool fail(const QString &why)
    {
        qCWarning(lcSpeech).noquote() << why;
        failed_ = true;
        mailbox_->fail();
        unstarted_->stop();
        return false;
    }

    bool pluginReady() const
    {
        // The state is the plugin's own, ahead of the signals still queued for us.
        const QTextToSpeech::State state = speech_->state();
        return state == QTextToSpeech::Ready || (errorFromStart_ && state == QTextToSpeech::Error);
    }

    void sayWaiting()
    {
        if (failed_ || !speech_ || outstanding_ || mailbox_->stopping || !mailbox_->hasWaiting() || !pluginReady())
            return;
        const QString text = mailbox_->take();
        if (text.isEmpty())
            return;
        outstanding_ = true;
        unstarted_->start();
        speech_->say(text);
    }

    void stateChanged(QTextToSpeech::State state)
    {
        if (failed_)
            return;
        errorFromStart_ = false;
        switch (state) {
        case QTextToSpeech::Speaking:
            unstarted_->stop();
            break;
        case QTextToSpeech::Ready:
            outstanding_ = false;
            unstarted_->stop();
            sayWaiting();
            break;
        case QTextToSpeech::Error:
            // The plugin may be in the middle of a call that reports this; it goes with the engine.
            fail(QStringLiteral("speech failed: ") + speech_->errorString());
            break;
        case QTextToSpeech::Paused:
            break;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        // A state from Qt 6.6 on, which only synthesize() enters; without the case
        // -Wswitch stops a -Werror build.
        case QTextToSpeech::Synthesizing:
            break;
#endif
        }
    }

    std::shared_ptr<Mailbox> mailbox_;
    QTimer *unstarted_;
    // Sent to the plugin and neither finished nor taken as lost.
    bool outstanding_ = false;
    bool failed_ = false;
    // The plugin's Error is the voiceless start's, mended by setLocale().
    bool errorFromStart_ = false;
    // Last, so that it goes first: its signals must not reach the members above once they are gone.
    std::unique_ptr<QTextToSpeech> speech_;
};

// Starts, runs and destroys its engine: the plugin is created, used and destroyed in this thread.
class SpeechThread final : public QThread {
public:
    SpeechThread(std::unique_ptr<SpeechEngine> engine, std::shared_ptr<Mailbox> mailbox)
        : engine_(std::move(engine)), mailbox_(std::move(mailbox))
    {
        setObjectName(QStringLiteral("wavelength speech"));
        engine_->moveToThread(this);
    }

private:
    void run() override
    {
        // libspeechd writes to its socket with write(), so a service that has gone away would end
        // the program with SIGPIPE. Blocked here, and in libspeechd's own thread, which is started
        // from this one and inherits the mask, the write fails instead.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        engine_->start();
        mailbox_->started = true;
        // Returns at once if quit() came during the start.
        exec();
        engine_.reset();
    }

    std::unique_ptr<SpeechEngine> engine_;
    std::shared_ptr<Mailbox> mailbox_;
};

// The GUI thread's side: it hands texts over and never waits for the plugin, except, bounded,
// when it is destroyed.
class SpeechDispatcherOutput final : public SpeechOutput {
public:
    explicit SpeechDispatcherOutput(std::chrono::milliseconds unstartedLimit) : mailbox_(std::make_shared<Mailbox>())
    {
        auto engine = std::make_unique<SpeechEngine>(mailbox_, unstartedLimit);
        engine_ = engine.get();
        thread_ = std::make_unique<SpeechThread>(std::move(engine), mailbox_);
        thread_->start();
    }

    ~SpeechDispatcherOutput() override
    {
        mailbox_->stopping = true;
        thread_->quit();
        // A thread still making the plugin is not waited for at all: that takes its time.
        if (thread_->wait(QDeadlineTimer(mailbox_->started ? kStopLimit : std::chrono::milliseconds(0))))
            return;
        // Still inside Qt's plugin, waiting for the service. The thread finishes on its own once
        // the plugin returns (saying nothing more) and is then deleted by the event loop. If the
        // plugin never returns, the program exits all the same and the thread ends with it.
        qCWarning(lcSpeech) << "the speech thread did not stop within" << kStopLimit.count()
                            << "ms; left to finish by itself";
        QObject::connect(thread_.get(), &QThread::finished, thread_.get(), &QObject::deleteLater);
        // It may have finished before the connection was made.
        if (!thread_->wait(QDeadlineTimer(0)))
            thread_.release();
    }

    void say(const QString &text) override
    {
        if (text.isEmpty() || !mailbox_->put(text))
            return;
        // Queued, so that it waits while the engine is still starting.
        QMetaObject::invokeMethod(engine_, &SpeechEngine::woken, Qt::QueuedConnection);
    }

private:
    std::shared_ptr<Mailbox> mailbox_;
    // Lives in the speech thread until that thread has finished.
    SpeechEngine *engine_ = nullptr;
    std::unique_ptr<SpeechThread> thread_;
};

} // namespace

SpeechOutput *wavelength_lab_create_speech_output(int unstartedLimitMilliseconds)
{
    // Reads only the plugins' metadata (no plugin is loaded); without Qt's plugin QTextToSpeech
    // would complain on stderr.
    if (!QTextToSpeech::availableEngines().contains(QStringLiteral("speechd"))) {
        qCWarning(lcSpeech) << "Qt's speechd plugin is not installed";
        return nullptr;
    }
    return new SpeechDispatcherOutput(std::chrono::milliseconds(unstartedLimitMilliseconds));
}

// Qt's plugin also cancels every client's speech whenever a QTextToSpeech is destroyed (its
// destructor stops) and whenever the plugin's engine is destroyed while speaking. The loader makes
// this module's symbols global before the plugin is loaded, so the plugin's calls come here and
// cancel only our own speech.
struct SPDConnection;
extern "C" Q_DECL_EXPORT int spd_cancel_all(SPDConnection *connection)
{
    using Cancel = int (*)(SPDConnection *);
    static const Cancel cancelOwn = [] {
        // Loaded by now: the plugin that calls this needs it.
        void *library = ::dlopen("libspeechd.so.2", RTLD_LAZY | RTLD_NOLOAD);
        return library ? reinterpret_cast<Cancel>(::dlsym(library, "spd_cancel")) : nullptr;
    }();
    return cancelOwn ? cancelOwn(connection) : -1;
}
