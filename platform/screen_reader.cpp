#include "platform/screen_reader.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcScreenReader, "wavelength.screenreader", QtCriticalMsg)

const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The desktop's screen-reader switch (the AT-SPI bus launcher mirrors the gsettings key here).
const QString kScreenReaderEnabled = QStringLiteral("ScreenReaderEnabled");
// Orca started by hand sets only this one.
const QString kIsEnabled = QStringLiteral("IsEnabled");
} // namespace

ScreenReaderWatch::ScreenReaderWatch(QObject *parent)
    : QObject(parent)
{
}

void ScreenReaderWatch::start()
{
    if (started_)
        return;
    started_ = true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCDebug(lcScreenReader) << "no session bus:" << bus.lastError().message();
        return;
    }
    // Subscribed before the first read, so that no change between the two is missed. The
    // subscription follows the service's owner, so it holds across a restart of the launcher;
    // QtDBus asks the bus daemon itself for that owner, the one reply waited for here.
    if (!bus.connect(kService, kPath, kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(propertiesChanged(QString, QVariantMap, QStringList))))
        qCWarning(lcScreenReader) << "no subscription to the accessibility status:" << bus.lastError().message();
    serviceWatcher_ = new QDBusServiceWatcher(kService, bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(serviceWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                if (newOwner.isEmpty()) {
                    isEnabled_ = screenReaderEnabled_ = false;
                    setRunning(false);
                } else {
                    readStatus();
                }
            });
    readStatus();
}

bool ScreenReaderWatch::running() const
{
    return running_;
}

void ScreenReaderWatch::readStatus()
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kPropertiesInterface, QStringLiteral("GetAll"));
    message << kStatusInterface;
    // Starting the accessibility bus is the desktop's business: Qt's own bridge doesn't either.
    message.setAutoStartService(false);
    auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &ScreenReaderWatch::statusRead);
}

void ScreenReaderWatch::statusRead(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    const QDBusPendingReply<QVariantMap> reply = *call;
    if (reply.isError()) {
        // No accessibility bus: nobody reads the screen.
        qCDebug(lcScreenReader) << "accessibility status not read:" << reply.error().message();
        return;
    }
    apply(reply.value());
}

void ScreenReaderWatch::propertiesChanged(const QString &interface, const QVariantMap &changed,
                                          const QStringList &invalidated)
{
    if (interface != kStatusInterface)
        return;
    apply(changed);
    if (invalidated.contains(kIsEnabled) || invalidated.contains(kScreenReaderEnabled))
        readStatus();
}

void ScreenReaderWatch::apply(const QVariantMap &properties)
{
    if (const auto found = properties.constFind(kIsEnabled); found != properties.constEnd())
        isEnabled_ = found->toBool();
    if (const auto found = properties.constFind(kScreenReaderEnabled); found != properties.constEnd())
        screenReaderEnabled_ = found->toBool();
    setRunning(isEnabled_ || screenReaderEnabled_);
}

void ScreenReaderWatch::setRunning(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    qCDebug(lcScreenReader) << "screen reader running:" << running;
    emit runningChanged(running);
}
