// SPDX-License-Identifier: GPL-3.0-or-later
// The message a second start hands the first, and the launch time in a
// startup id: plain strings, no sockets.

#include "desktop/activation.h"

#include <QtTest>

class ActivationTest : public QObject {
    Q_OBJECT

private slots:
    // What a newcomer sends, under the keys of org.freedesktop.Application's
    // platform data, and what the holder reads back from it.
    void messageGoesBothWays_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("startupId");
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("none") << ""
                              << "" << QByteArray("activate\n\n");
        QTest::newRow("both") << "kwin-1"
                              << "kwin-1"
                              << QByteArray("activate\nactivation-token=kwin-1\ndesktop-startup-id=kwin-1\n\n");
        QTest::newRow("a startup id only") << ""
                                           << "gnome-shell/Lab/4711-0-host_TIME21478045"
                                           << QByteArray("activate\ndesktop-startup-id=gnome-shell/Lab/4711-0-host_"
                                                         "TIME21478045\n\n");
        QTest::newRow("a token with '=' in it") << "a=b"
                                                << "" << QByteArray("activate\nactivation-token=a=b\n\n");
    }
    void messageGoesBothWays()
    {
        QFETCH(QString, token);
        QFETCH(QString, startupId);
        QFETCH(QByteArray, message);
        const Activation activation{token.toStdString(), startupId.toStdString()};
        QCOMPARE(QByteArray::fromStdString(activation.message()), message);
        QCOMPARE(Activation::fromMessage(message.toStdString()), activation);
    }

    // A holder takes only what a newcomer of its own kind could have sent.
    void oddMessagesGiveWhatIsWhole_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("startupId");
        QTest::newRow("cut short: the last line may be cut too")
            << QByteArray("activate\nactivation-token=kwin-1\ndesktop-startup-id=kwi") << "kwin-1"
            << "";
        QTest::newRow("not the head") << QByteArray("raise\nactivation-token=kwin-1\n\n") << ""
                                      << "";
        QTest::newRow("nothing after the empty line counts")
            << QByteArray("activate\n\nactivation-token=kwin-1\n\n") << ""
            << "";
        QTest::newRow("a line without '='") << QByteArray("activate\nkwin-1\ndesktop-startup-id=kwin-2\n\n") << ""
                                            << "kwin-2";
        QTest::newRow("a carriage return in a value")
            << QByteArray("activate\nactivation-token=kwin-1\r\ndesktop-startup-id=kwin-2\n\n") << ""
            << "kwin-2";
        QTest::newRow("an empty value") << QByteArray("activate\nactivation-token=\n\n") << ""
                                        << "";
        QTest::newRow("an overlong value")
            << QByteArray("activate\nactivation-token=" + QByteArray(600, 'a') + "\ndesktop-startup-id=kwin-2\n\n")
            << ""
            << "kwin-2";
    }
    void oddMessagesGiveWhatIsWhole()
    {
        QFETCH(QByteArray, message);
        QFETCH(QString, token);
        QFETCH(QString, startupId);
        const Activation activation = Activation::fromMessage(message.toStdString());
        QCOMPARE(QString::fromStdString(activation.waylandToken), token);
        QCOMPARE(QString::fromStdString(activation.startupId), startupId);
    }

    // Values a newcomer would send unreadable are left out of its message.
    void unreadableValuesAreNotSent()
    {
        const Activation activation{"kwin-1\nforged=1", std::string(600, 'a')};
        QCOMPARE(QByteArray::fromStdString(activation.message()), QByteArray("activate\n\n"));
    }

    void startupTime_data()
    {
        QTest::addColumn<QString>("startupId");
        QTest::addColumn<uint>("time");
        QTest::newRow("GNOME's") << "gnome-shell/Lab/4711-0-host_TIME21478045" << 21478045u;
        QTest::newRow("KDE's, none") << "kwin-1" << 0u;
        QTest::newRow("a UUID, none") << "0f8c2e62-7a4b-4e55-9d0e-3c4f1a2b3c4d" << 0u;
        QTest::newRow("the last mark counts") << "a_TIME5-b_TIME7" << 7u;
        QTest::newRow("nothing after the mark") << "host_TIME" << 0u;
        QTest::newRow("not digits") << "host_TIME12a" << 0u;
        QTest::newRow("the largest X time") << "host_TIME4294967295" << 4294967295u;
        QTest::newRow("beyond X's times") << "host_TIME4294967296" << 0u;
        QTest::newRow("ten digits beyond 32 bits") << "host_TIME9999999999" << 0u;
        QTest::newRow("empty") << "" << 0u;
    }

    void startupTime()
    {
        QFETCH(QString, startupId);
        QFETCH(uint, time);
        QCOMPARE(Activation::startupTime(startupId.toStdString()), time);
    }
};

QTEST_GUILESS_MAIN(ActivationTest)
#include "test_activation.moc"
