// SPDX-License-Identifier: GPL-3.0-or-later
// ScreenReaderWatch against a fake accessibility bus launcher (org.a11y.Bus
// with its org.a11y.Status) that the test registers, on a connection of its
// own, on a private session bus (dbus-run-session).

#include "speech/atspi/screen_reader_watch.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

constexpr int kTimeout = 10000;
const QString kService = QStringLiteral("org.a11y.Bus");
const QString kPath = QStringLiteral("/org/a11y/bus");
const QString kStatus = QStringLiteral("org.a11y.Status");

// A registered event as the registry lists it: (ss), the listener's bus name and the event.
struct RegisteredEvent {
    QString bus;
    QString event;
};
QDBusArgument &operator<<(QDBusArgument &argument, const RegisteredEvent &registered)
{
    argument.beginStructure();
    argument << registered.bus << registered.event;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, RegisteredEvent &registered)
{
    argument.beginStructure();
    argument >> registered.bus >> registered.event;
    argument.endStructure();
    return argument;
}

// What screen readers register, as the registry lists it: Orca 43's (at-spi2-core 2.46) and
// Orca 48's (2.56), each in part. Orca 48 registers no keystroke listener.
const QStringList kOrca43 = {"Focus::", "Object:StateChanged:Focused", "Object:TextCaretMoved:", "Window:Activate:"};
const QStringList kOrca48 = {"Window:Activate:", "Object:StateChanged:Checked", "Object:StateChanged:Focused",
                             "Object:ValueChanged:"};
} // namespace
Q_DECLARE_METATYPE(RegisteredEvent)
namespace {

// The launcher's address call: the fake's accessibility bus is the session bus itself.
class LauncherAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Bus")
public:
    explicit LauncherAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
public slots:
    QString GetAddress() { return qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"); }
};

// The registry, with the events its clients listen for.
class RegistryAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.atspi.Registry")
public:
    explicit RegistryAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    QList<RegisteredEvent> events;
    int asked = 0;
public slots:
    QList<RegisteredEvent> GetRegisteredEvents()
    {
        ++asked;
        return events;
    }
};

class StatusAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool IsEnabled MEMBER isEnabled)
    Q_PROPERTY(bool ScreenReaderEnabled MEMBER screenReaderEnabled)
public:
    explicit StatusAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    bool isEnabled = false;
    bool screenReaderEnabled = false;
};

// What at-spi-bus-launcher shows of itself on the session bus.
class FakeAccessibilityBus {
public:
    // events: what the accessibility bus's clients listen for (a screen
    // reader's among them); Orca 48's by default.
    FakeAccessibilityBus(bool isEnabled, bool screenReaderEnabled, const QStringList &events = kOrca48)
        : name_(QStringLiteral("fake-a11y-%1").arg(++count_)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
        qDBusRegisterMetaType<RegisteredEvent>();
        qDBusRegisterMetaType<QList<RegisteredEvent>>();
        status_ = new StatusAdaptor(&object_);
        status_->isEnabled = isEnabled;
        status_->screenReaderEnabled = screenReaderEnabled;
        new LauncherAdaptor(&object_);
        registry_ = new RegistryAdaptor(&registryObject_);
        setRegisteredEvents(events);
        connection_.registerObject(kPath, &object_, QDBusConnection::ExportAdaptors);
        connection_.registerObject(QStringLiteral("/org/a11y/atspi/registry"), &registryObject_,
                                   QDBusConnection::ExportAdaptors);
        registered_ = connection_.registerService(kService)
                      && connection_.registerService(QStringLiteral("org.a11y.atspi.Registry"));
    }
    ~FakeAccessibilityBus() { QDBusConnection::disconnectFromBus(name_); }
    bool registered() const { return registered_; }

    int registryAsked() const { return registry_->asked; }
    void setRegisteredEvents(const QStringList &events)
    {
        registry_->events.clear();
        for (const QString &event : events)
            registry_->events << RegisteredEvent{QStringLiteral(":1.100"), event};
    }

    // step: "Property=true|false", optionally after "invalidate:" (the new
    // value is only announced as invalidated) or "other:" (announced for an
    // interface other than org.a11y.Status, the status left alone).
    void change(const QString &step)
    {
        QString interface = kStatus;
        QString rest = step;
        bool invalidate = false;
        if (rest.startsWith(QLatin1String("invalidate:"))) {
            invalidate = true;
            rest = rest.mid(11);
        } else if (rest.startsWith(QLatin1String("other:"))) {
            interface = QStringLiteral("org.a11y.Other");
            rest = rest.mid(6);
        }
        const QString property = rest.section(QLatin1Char('='), 0, 0);
        const bool value = rest.section(QLatin1Char('='), 1) == QLatin1String("true");
        if (interface == kStatus)
            status_->setProperty(property.toLatin1().constData(), value);
        QDBusMessage signal = QDBusMessage::createSignal(kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("PropertiesChanged"));
        QVariantMap changed;
        QStringList invalidated;
        if (invalidate)
            invalidated << property;
        else
            changed.insert(property, value);
        signal << interface << changed << invalidated;
        connection_.send(signal);
    }

private:
    static inline int count_ = 0;
    QString name_;
    QDBusConnection connection_;
    QObject object_;
    QObject registryObject_;
    StatusAdaptor *status_ = nullptr;
    RegistryAdaptor *registry_ = nullptr;
    bool registered_ = false;
};

QList<bool> emitted(const QSignalSpy &spy)
{
    QList<bool> values;
    for (const QList<QVariant> &arguments : spy)
        values << arguments.at(0).toBool();
    return values;
}

} // namespace

class TestScreenReader : public QObject {
    Q_OBJECT

    // Once it returns, the watch has had all that the fake (or the bus, for
    // a missing service) sent it before: messages from one sender reach a
    // receiver in order, and this call's reply is among them.
    void roundTrip()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
        call << kStatus;
        call.setAutoStartService(false);
        QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call));
        QSignalSpy finished(&watcher, &QDBusPendingCallWatcher::finished);
        QVERIFY(finished.wait(kTimeout));
        QCoreApplication::processEvents();
    }

private slots:
    void initialStatus_data()
    {
        QTest::addColumn<bool>("isEnabled");
        QTest::addColumn<bool>("screenReaderEnabled");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("running");
        QTest::newRow("no screen reader") << false << false << QStringList{} << false;
        QTest::newRow("Orca 43 started by hand") << true << false << kOrca43 << true;
        QTest::newRow("Orca 48 started by hand") << true << false << kOrca48 << true;
        QTest::newRow("registered by the event's name")
            << true << false << QStringList{"object:state-changed:focused"} << true;
        QTest::newRow("every state change") << true << false << QStringList{"Object:StateChanged:"} << true;
        QTest::newRow("every object event") << true << false << QStringList{"Object::"} << true;
        // Something that follows windows and text, not the focus, is no screen reader.
        QTest::newRow("no focus listener")
            << true << false
            << QStringList{"Window:Activate:", "Object:TextChanged:Insert", "Object:StateChanged:Checked"} << false;
        QTest::newRow("Orca gone, its switch left on") << true << false << QStringList{} << false;
        QTest::newRow("the desktop's switch") << false << true << kOrca48 << true;
        QTest::newRow("the desktop's switch, Orca still starting") << false << true << QStringList{} << true;
        QTest::newRow("both") << true << true << kOrca48 << true;
    }
    void initialStatus()
    {
        QFETCH(bool, isEnabled);
        QFETCH(bool, screenReaderEnabled);
        QFETCH(QStringList, events);
        QFETCH(bool, running);
        FakeAccessibilityBus bus(isEnabled, screenReaderEnabled, events);
        QVERIFY(bus.registered());
        ScreenReaderWatch watch;
        QSignalSpy spy(&watch, &ScreenReaderWatch::runningChanged);
        watch.start();
        QCOMPARE(watch.running(), false);
        const QList<bool> expected = running ? QList<bool>{true} : QList<bool>{};
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), expected, kTimeout);
        // Asked twice: the first answer has been taken in.
        if (isEnabled && !screenReaderEnabled)
            QTRY_VERIFY_WITH_TIMEOUT(bus.registryAsked() >= 2, kTimeout);
        roundTrip();
        QCOMPARE(emitted(spy), expected);
        QCOMPARE(watch.running(), running);
    }

    // From no screen reader, the changes the launcher announces.
    void changes_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<bool>>("expected");
        QTest::newRow("Orca starts") << QStringList{"IsEnabled=true"} << QList<bool>{true};
        QTest::newRow("switch on and off")
            << QStringList{"ScreenReaderEnabled=true", "ScreenReaderEnabled=false"} << QList<bool>{true, false};
        QTest::newRow("one of two goes off")
            << QStringList{"IsEnabled=true", "ScreenReaderEnabled=true", "IsEnabled=false"} << QList<bool>{true};
        QTest::newRow("the same value again") << QStringList{"IsEnabled=true", "IsEnabled=true"} << QList<bool>{true};
        QTest::newRow("announced as invalidated")
            << QStringList{"invalidate:ScreenReaderEnabled=true"} << QList<bool>{true};
        QTest::newRow("another interface") << QStringList{"other:IsEnabled=true"} << QList<bool>{};
    }
    void changes()
    {
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, expected);
        FakeAccessibilityBus bus(false, false);
        QVERIFY(bus.registered());
        ScreenReaderWatch watch;
        QSignalSpy spy(&watch, &ScreenReaderWatch::runningChanged);
        watch.start();
        roundTrip();
        QCOMPARE(emitted(spy), QList<bool>{});
        for (const QString &step : steps)
            bus.change(step);
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), expected, kTimeout);
        roundTrip();
        QCOMPARE(emitted(spy), expected);
        QCOMPARE(watch.running(), !expected.isEmpty() && expected.last());
    }

    // Orca's switch left on from an earlier session: a screen reader that
    // starts, and quits, is noticed by its listening for the focus.
    void screenReaderComesUnderALeftOverSwitch()
    {
        FakeAccessibilityBus bus(true, false, {});
        QVERIFY(bus.registered());
        ScreenReaderWatch watch;
        QSignalSpy spy(&watch, &ScreenReaderWatch::runningChanged);
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(bus.registryAsked() >= 1, kTimeout);
        bus.setRegisteredEvents(kOrca48);
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), QList<bool>{true}, kTimeout);
        bus.setRegisteredEvents({});
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false}), kTimeout);
        // The desktop's switch needs no listener.
        bus.change(QStringLiteral("ScreenReaderEnabled=true"));
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false, true}), kTimeout);
        bus.change(QStringLiteral("ScreenReaderEnabled=false"));
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false, true, false}), kTimeout);
        // Orca comes back, and quits turning its switch off.
        bus.setRegisteredEvents(kOrca43);
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false, true, false, true}), kTimeout);
        bus.change(QStringLiteral("IsEnabled=false"));
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false, true, false, true, false}), kTimeout);
    }

    // No launcher on the bus: not running, and nothing said. Then it comes,
    // goes (crashed, or the session ended it) and comes back.
    void launcherComesAndGoes()
    {
        ScreenReaderWatch watch;
        QSignalSpy spy(&watch, &ScreenReaderWatch::runningChanged);
        watch.start();
        roundTrip();
        QCOMPARE(emitted(spy), QList<bool>{});
        QCOMPARE(watch.running(), false);
        {
            FakeAccessibilityBus bus(true, false);
            QVERIFY(bus.registered());
            QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), QList<bool>{true}, kTimeout);
        }
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false}), kTimeout);
        QCOMPARE(watch.running(), false);
        FakeAccessibilityBus again(false, true);
        QVERIFY(again.registered());
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false, true}), kTimeout);
        QCOMPARE(watch.running(), true);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::printf("skipped, because there is no session bus: run it under dbus-run-session\n");
        return 77;
    }
    // The test registers org.a11y.Bus: never on somebody's desktop bus.
    QStringList others = bus.interface()->registeredServiceNames().value();
    others.removeIf([&](const QString &name) {
        return name == QLatin1String("org.freedesktop.DBus") || name == bus.baseService();
    });
    if (!others.isEmpty()) {
        std::printf("skipped, because the session bus has other clients (%s): run it under dbus-run-session\n",
                    qPrintable(others.join(QLatin1String(", "))));
        return 77;
    }
    TestScreenReader test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_screen_reader.moc"
