// SPDX-License-Identifier: GPL-3.0-or-later
#include "speech/atspi/screen_reader_watch.h"
#include "base/logging.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QLoggingCategory>
#include <QTimer>

namespace {
const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kStatusInterface = QStringLiteral("org.a11y.Status");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The desktop's screen-reader switch (the AT-SPI bus launcher mirrors the gsettings key here).
const QString kScreenReaderEnabled = QStringLiteral("ScreenReaderEnabled");
// Orca started by hand sets only this one, and leaves it set.
const QString kIsEnabled = QStringLiteral("IsEnabled");
// On the accessibility bus: the events its clients listen for. A screen reader follows the
// focus; Orca 48 no longer registers for the keyboard there, where earlier ones did.
const QString kRegistry = QStringLiteral("org.a11y.atspi.Registry");
const QString kRegistryPath = QStringLiteral("/org/a11y/atspi/registry");

// Whether a listener for `event` hears the focus move. The registry lists the events as
// "Object:StateChanged:Focused" (at-spi2-core 2.46 and 2.56 alike); the spelling clients
// register them by, "object:state-changed:focused", is taken too.
bool hearsTheFocus(const QString &event)
{
    QString name = event.toLower();
    name.remove(QLatin1Char('-'));
    while (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    static const QStringList kFocusEvents = {QStringLiteral("focus"), QStringLiteral("object"),
                                             QStringLiteral("object:statechanged"),
                                             QStringLiteral("object:statechanged:focused")};
    return kFocusEvents.contains(name);
}
} // namespace

ScreenReaderWatch::ScreenReaderWatch(QObject *parent) : QObject(parent) {}

ScreenReaderWatch::~ScreenReaderWatch()
{
    dropAccessibilityBus();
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
                // A new launcher has a new accessibility bus.
                dropAccessibilityBus();
                focusListened_ = false;
                if (newOwner.isEmpty()) {
                    isEnabled_ = screenReaderEnabled_ = false;
                    update();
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
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, kPath, kPropertiesInterface, QStringLiteral("GetAll"));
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
    update();
}

void ScreenReaderWatch::update()
{
    // Only the toolkit switch on: ask the accessibility bus, now and every
    // little while, since a screen reader may start without the switch changing.
    const bool ask = isEnabled_ && !screenReaderEnabled_;
    if (ask && !listenerPoll_) {
        listenerPoll_ = new QTimer(this);
        listenerPoll_->setInterval(kListenerPollMilliseconds);
        connect(listenerPoll_, &QTimer::timeout, this, &ScreenReaderWatch::askForFocusListeners);
    }
    if (ask && !listenerPoll_->isActive()) {
        listenerPoll_->start();
        askForFocusListeners();
    } else if (!ask && listenerPoll_) {
        listenerPoll_->stop();
    }
    setRunning(screenReaderEnabled_ || (isEnabled_ && focusListened_));
}

void ScreenReaderWatch::askForFocusListeners()
{
    if (asking_)
        return;
    asking_ = true;
    if (accessibilityBusName_.isEmpty()) {
        // The launcher gives the accessibility bus's address; the bus is a
        // connection of our own, apart from the one Qt's bridge keeps.
        QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("GetAddress"));
        message.setAutoStartService(false);
        auto *call = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
        connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
            answer->deleteLater();
            const QDBusPendingReply<QString> address = *answer;
            if (address.isError()) {
                asking_ = false;
                qCDebug(lcScreenReader) << "no accessibility bus address:" << address.error().message();
                return;
            }
            const QString name = QStringLiteral("wavelength-lab-accessibility-bus");
            const QDBusConnection bus = QDBusConnection::connectToBus(address.value(), name);
            if (!bus.isConnected()) {
                asking_ = false;
                QDBusConnection::disconnectFromBus(name);
                qCDebug(lcScreenReader) << "accessibility bus not reached:" << bus.lastError().message();
                return;
            }
            accessibilityBusName_ = name;
            asking_ = false;
            askForFocusListeners();
        });
        return;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(kRegistry, kRegistryPath, kRegistry, QStringLiteral("GetRegisteredEvents"));
    message.setAutoStartService(false);
    QDBusConnection bus(accessibilityBusName_);
    auto *call = new QDBusPendingCallWatcher(bus.asyncCall(message), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &ScreenReaderWatch::focusListenersRead);
}

void ScreenReaderWatch::focusListenersRead(QDBusPendingCallWatcher *call)
{
    call->deleteLater();
    asking_ = false;
    const QDBusMessage reply = call->reply();
    bool listened = false;
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
        // a(ss): each listener's bus name and event.
        const QDBusArgument listeners = reply.arguments().constFirst().value<QDBusArgument>();
        if (listeners.currentType() == QDBusArgument::ArrayType) {
            listeners.beginArray();
            while (!listeners.atEnd()) {
                QString bus;
                QString event;
                listeners.beginStructure();
                listeners >> bus >> event;
                listeners.endStructure();
                listened = listened || hearsTheFocus(event);
            }
            listeners.endArray();
        }
    } else {
        qCDebug(lcScreenReader) << "registered events not read:" << reply.errorMessage();
    }
    focusListened_ = listened;
    update();
}

void ScreenReaderWatch::dropAccessibilityBus()
{
    if (accessibilityBusName_.isEmpty())
        return;
    QDBusConnection::disconnectFromBus(accessibilityBusName_);
    accessibilityBusName_.clear();
}

void ScreenReaderWatch::setRunning(bool running)
{
    if (running == running_)
        return;
    running_ = running;
    qCDebug(lcScreenReader) << "screen reader running:" << running;
    emit runningChanged(running);
}
