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

// A keystroke listener as the registry lists it: (souua(iisi)u(bbb)).
struct KeyDefinition {
    int keycode = 0;
    int keysym = 0;
    QString keystring;
    int unused = 0;
};
struct KeystrokeListener {
    QString bus;
    QDBusObjectPath path{QStringLiteral("/org/a11y/atspi/listeners/0")};
    uint type = 0;
    uint eventTypes = 3;
    QList<KeyDefinition> keys;
    uint modifiers = 255;
    bool synchronous = true;
    bool preemptive = true;
    bool global = false;
};
QDBusArgument &operator<<(QDBusArgument &argument, const KeyDefinition &key)
{
    argument.beginStructure();
    argument << key.keycode << key.keysym << key.keystring << key.unused;
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, KeyDefinition &key)
{
    argument.beginStructure();
    argument >> key.keycode >> key.keysym >> key.keystring >> key.unused;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const KeystrokeListener &listener)
{
    argument.beginStructure();
    argument << listener.bus << listener.path << listener.type << listener.eventTypes << listener.keys
             << listener.modifiers;
    argument.beginStructure();
    argument << listener.synchronous << listener.preemptive << listener.global;
    argument.endStructure();
    argument.endStructure();
    return argument;
}
const QDBusArgument &operator>>(const QDBusArgument &argument, KeystrokeListener &listener)
{
    argument.beginStructure();
    argument >> listener.bus >> listener.path >> listener.type >> listener.eventTypes >> listener.keys
        >> listener.modifiers;
    argument.beginStructure();
    argument >> listener.synchronous >> listener.preemptive >> listener.global;
    argument.endStructure();
    argument.endStructure();
    return argument;
}
} // namespace
Q_DECLARE_METATYPE(KeyDefinition)
Q_DECLARE_METATYPE(KeystrokeListener)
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

// The registry's device event controller, with the keyboard's listeners it lists.
class DeviceEventControllerAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.atspi.DeviceEventController")
public:
    explicit DeviceEventControllerAdaptor(QObject *parent) : QDBusAbstractAdaptor(parent) {}
    QList<KeystrokeListener> listeners;
    int asked = 0;
public slots:
    QList<KeystrokeListener> GetKeystrokeListeners()
    {
        ++asked;
        return listeners;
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
    // keyboardListeners: how many listen to the keyboard on the accessibility
    // bus (a screen reader is one); with a screen reader by default.
    FakeAccessibilityBus(bool isEnabled, bool screenReaderEnabled, int keyboardListeners = 1)
        : name_(QStringLiteral("fake-a11y-%1").arg(++count_)),
          connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus, name_))
    {
        qDBusRegisterMetaType<KeyDefinition>();
        qDBusRegisterMetaType<QList<KeyDefinition>>();
        qDBusRegisterMetaType<KeystrokeListener>();
        qDBusRegisterMetaType<QList<KeystrokeListener>>();
        status_ = new StatusAdaptor(&object_);
        status_->isEnabled = isEnabled;
        status_->screenReaderEnabled = screenReaderEnabled;
        new LauncherAdaptor(&object_);
        controller_ = new DeviceEventControllerAdaptor(&controllerObject_);
        setKeyboardListeners(keyboardListeners);
        connection_.registerObject(kPath, &object_, QDBusConnection::ExportAdaptors);
        connection_.registerObject(QStringLiteral("/org/a11y/atspi/registry/deviceeventcontroller"),
                                   &controllerObject_, QDBusConnection::ExportAdaptors);
        registered_ = connection_.registerService(kService)
                      && connection_.registerService(QStringLiteral("org.a11y.atspi.Registry"));
    }
    ~FakeAccessibilityBus() { QDBusConnection::disconnectFromBus(name_); }
    bool registered() const { return registered_; }

    int keyboardAsked() const { return controller_->asked; }
    void setKeyboardListeners(int count)
    {
        controller_->listeners.clear();
        for (int i = 0; i < count; ++i) {
            KeystrokeListener listener;
            listener.bus = QStringLiteral(":1.%1").arg(100 + i);
            listener.keys = {KeyDefinition{}};
            controller_->listeners << listener;
        }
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
    QObject controllerObject_;
    StatusAdaptor *status_ = nullptr;
    DeviceEventControllerAdaptor *controller_ = nullptr;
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
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                           QStringLiteral("GetAll"));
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
        QTest::addColumn<int>("keyboardListeners");
        QTest::addColumn<bool>("running");
        QTest::newRow("no screen reader") << false << false << 0 << false;
        QTest::newRow("Orca started by hand") << true << false << 1 << true;
        QTest::newRow("Orca gone, its switch left on") << true << false << 0 << false;
        QTest::newRow("the desktop's switch") << false << true << 1 << true;
        QTest::newRow("the desktop's switch, Orca still starting") << false << true << 0 << true;
        QTest::newRow("both") << true << true << 1 << true;
    }
    void initialStatus()
    {
        QFETCH(bool, isEnabled);
        QFETCH(bool, screenReaderEnabled);
        QFETCH(int, keyboardListeners);
        QFETCH(bool, running);
        FakeAccessibilityBus bus(isEnabled, screenReaderEnabled, keyboardListeners);
        QVERIFY(bus.registered());
        ScreenReaderWatch watch;
        QSignalSpy spy(&watch, &ScreenReaderWatch::runningChanged);
        watch.start();
        QCOMPARE(watch.running(), false);
        const QList<bool> expected = running ? QList<bool>{true} : QList<bool>{};
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), expected, kTimeout);
        // Asked twice: the first answer has been taken in.
        if (isEnabled && !screenReaderEnabled)
            QTRY_VERIFY_WITH_TIMEOUT(bus.keyboardAsked() >= 2, kTimeout);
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
        QTest::newRow("switch on and off") << QStringList{"ScreenReaderEnabled=true", "ScreenReaderEnabled=false"}
                                           << QList<bool>{true, false};
        QTest::newRow("one of two goes off")
            << QStringList{"IsEnabled=true", "ScreenReaderEnabled=true", "IsEnabled=false"} << QList<bool>{true};
        QTest::newRow("the same value again") << QStringList{"IsEnabled=true", "IsEnabled=true"} << QList<bool>{true};
        QTest::newRow("announced as invalidated") << QStringList{"invalidate:ScreenReaderEnabled=true"}
                                                  << QList<bool>{true};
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
    // starts, and quits, is noticed by its listening to the keyboard.
    void screenReaderComesUnderALeftOverSwitch()
    {
        FakeAccessibilityBus bus(true, false, 0);
        QVERIFY(bus.registered());
        ScreenReaderWatch watch;
        QSignalSpy spy(&watch, &ScreenReaderWatch::runningChanged);
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(bus.keyboardAsked() >= 1, kTimeout);
        bus.setKeyboardListeners(2);
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), QList<bool>{true}, kTimeout);
        bus.setKeyboardListeners(0);
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false}), kTimeout);
        // The desktop's switch needs no listener.
        bus.change(QStringLiteral("ScreenReaderEnabled=true"));
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false, true}), kTimeout);
        bus.change(QStringLiteral("ScreenReaderEnabled=false"));
        QTRY_COMPARE_WITH_TIMEOUT(emitted(spy), (QList<bool>{true, false, true, false}), kTimeout);
        // Orca comes back, and quits turning its switch off.
        bus.setKeyboardListeners(1);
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
