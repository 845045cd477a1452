// SPDX-License-Identifier: GPL-3.0-or-later
// ScreenReaderWatch where DBUS_SESSION_BUS_ADDRESS names a socket nobody
// listens on (set by CMake for this test).

#include "speech/atspi/screen_reader_watch.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

class TestScreenReaderWithoutBus : public QObject {
    Q_OBJECT

private slots:
    void noSessionBus()
    {
        ScreenReaderWatch watch;
        QSignalSpy spy(&watch, &ScreenReaderWatch::runningChanged);
        QElapsedTimer clock;
        clock.start();
        watch.start();
        qInfo("start() took %lld ms", static_cast<long long>(clock.elapsed()));
        QVERIFY2(!QDBusConnection::sessionBus().isConnected(), "a session bus answered: the test is meaningless");
        QCOMPARE(watch.running(), false);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
        QCOMPARE(watch.running(), false);
    }
};

QTEST_GUILESS_MAIN(TestScreenReaderWithoutBus)
#include "test_screen_reader_without_bus.moc"
