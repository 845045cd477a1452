// Loaded at run time only once a screen reader is found, so that the lab's start never
// loads Qt's TextToSpeech.

#include "platform/speech.h"

#include "speech_factory.h"

#include <QLocale>
#include <QLoggingCategory>
#include <QTextToSpeech>
#include <QTimer>

#include <dlfcn.h>

#include <memory>
#include <utility>

namespace {
Q_LOGGING_CATEGORY(lcSpeech, "wavelength.speech", QtCriticalMsg)

// Qt 6.4's speechd plugin, asked to say something while it isn't Ready, first cancels every
// client's speech, a screen reader's too (spd_cancel_all). So a text goes to it only while it is
// Ready, and a text that comes meanwhile waits here; a newer one replaces it.
class SpeechDispatcherOutput final : public SpeechOutput {
public:
    SpeechDispatcherOutput(std::unique_ptr<QTextToSpeech> speech, std::chrono::milliseconds unstartedLimit)
        : speech_(std::move(speech))
    {
        unstarted_.setSingleShot(true);
        unstarted_.setInterval(unstartedLimit);
        QObject::connect(&unstarted_, &QTimer::timeout, speech_.get(), [this] {
            qCWarning(lcSpeech) << "a text did not start within" << unstarted_.interval() << "ms; taken as lost";
            outstanding_ = false;
            sayPending();
        });
        // The plugin reports from libspeechd's thread; the signal reaches us queued, in ours.
        QObject::connect(speech_.get(), &QTextToSpeech::stateChanged, speech_.get(),
                         [this](QTextToSpeech::State state) { stateChanged(state); });
    }

    void say(const QString &text) override
    {
        if (text.isEmpty() || failed_)
            return;
        pending_ = text;
        if (!outstanding_)
            sayPending();
    }

private:
    void sayPending()
    {
        // The state is the plugin's own, ahead of the signals still queued for us.
        if (pending_.isEmpty() || speech_->state() != QTextToSpeech::Ready)
            return;
        outstanding_ = true;
        unstarted_.start();
        speech_->say(std::exchange(pending_, QString()));
    }

    void stateChanged(QTextToSpeech::State state)
    {
        switch (state) {
        case QTextToSpeech::Speaking:
            unstarted_.stop();
            break;
        case QTextToSpeech::Ready:
            outstanding_ = false;
            unstarted_.stop();
            sayPending();
            break;
        case QTextToSpeech::Error:
            qCWarning(lcSpeech) << "speech failed:" << speech_->errorString();
            failed_ = true;
            pending_.clear();
            unstarted_.stop();
            break;
        case QTextToSpeech::Paused:
            break;
        }
    }

    QTimer unstarted_;
    QString pending_;
    // Sent to the plugin and neither finished nor taken as lost.
    bool outstanding_ = false;
    bool failed_ = false;
    // Last, so that it goes first: its signals must not reach the members above once they are gone.
    std::unique_ptr<QTextToSpeech> speech_;
};

std::unique_ptr<QTextToSpeech> connectToSpeechDispatcher()
{
    // Without Qt's plugin QTextToSpeech would complain on stderr.
    if (!QTextToSpeech::availableEngines().contains(QStringLiteral("speechd"))) {
        qCWarning(lcSpeech) << "Qt's speechd plugin is not installed";
        return nullptr;
    }
    // The plugin takes its first voice from QLocale() and gives up when that locale has none, as
    // under LANG=C. The lab speaks Russian, so the default locale is Russian while it starts.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    auto speech = std::make_unique<QTextToSpeech>(QStringLiteral("speechd"));
    QLocale::setDefault(previous);
    // No Russian voice: the desktop's own.
    if (speech->state() == QTextToSpeech::Error && speech->errorReason() == QTextToSpeech::ErrorReason::Configuration) {
        speech.reset();
        speech = std::make_unique<QTextToSpeech>(QStringLiteral("speechd"));
    }
    if (speech->state() == QTextToSpeech::Error) {
        qCWarning(lcSpeech) << "speech-dispatcher not available:" << speech->errorString();
        return nullptr;
    }
    return speech;
}

} // namespace

SpeechOutput *wavelength_lab_create_speech_output(int unstartedLimitMilliseconds)
{
    auto speech = connectToSpeechDispatcher();
    if (!speech)
        return nullptr;
    return new SpeechDispatcherOutput(std::move(speech), std::chrono::milliseconds(unstartedLimitMilliseconds));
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
