// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// Runs where the desktop's default face is monospaced, as on a system with
// only the Liberation fonts: the lab's message box still reads in its own face.
class MessageFontTest : public LabWindowTest {
    Q_OBJECT
public:
    MessageFontTest() : LabWindowTest(Start::OnExperimentPage) {}

private slots:
    void initTestCase()
    {
        useFixedStyle();
        QVERIFY2(QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).fixedPitch(),
                 "the font configuration of this test did not make the default face monospaced");
    }

    void theErrorBoxIsProportional()
    {
        fixture->waveOut.setQueryAnswer(false);
        bool fixedPitch = true;
        QString family;
        QTimer timer;
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            const QFontInfo face = box->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))->fontInfo();
            fixedPitch = face.fixedPitch();
            family = face.family();
            box->done(QMessageBox::Ok);
        });
        timer.start();
        control<QPushButton>(window, "Button8")->click();
        QTRY_VERIFY(!family.isEmpty());
        QVERIFY2(!fixedPitch, qPrintable(family));
    }
};

QTEST_MAIN(MessageFontTest)
#include "test_message_font.moc"
