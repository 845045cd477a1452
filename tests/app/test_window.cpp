// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"

#include "app/russian_translation.h"

#include <QMenu>

#include "desktop/linux/termination_signals.h"

#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

class WindowTest : public LabWindowTest {
    Q_OBJECT
public:
    WindowTest() : LabWindowTest(Start::Hidden) {}

private slots:
    void windowIsFixedWithMinimiseAndClose()
    {
        QCOMPARE(window->size(), QSize(992, 669));
        QCOMPARE(window->minimumSize(), QSize(992, 669));
        QCOMPARE(window->maximumSize(), QSize(992, 669));
        const Qt::WindowFlags flags = window->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("  Определение длины звуковой волны  (")));
        QVERIFY(window->windowTitle().endsWith(QLatin1Char(')')));
        QCOMPARE(window->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(window->windowOpacity(), 1.0);
        QVERIFY(!window->windowIcon().pixmap(48, 48).isNull());
    }

    void pagesAreStackedWithOneVisible()
    {
        for (const char *page : {"P1", "P2", "P3"})
            QCOMPARE(control(window, page)->geometry(), QRect(0, 0, 992, 617));
        QVERIFY(!control(window, "P1")->isHidden());
        QVERIFY(control(window, "P2")->isHidden());
        QVERIFY(control(window, "P3")->isHidden());
    }

    void bottomRow_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("caption");
        QTest::newRow("Button4") << "Button4" << 5 << "Заставка";
        QTest::newRow("Button1") << "Button1" << 141 << "Ход работы";
        QTest::newRow("Button2") << "Button2" << 277 << "Эксперимент";
        QTest::newRow("Button3") << "Button3" << 413 << "Калькулятор";
        QTest::newRow("Button5") << "Button5" << 840 << "Закрыть";
    }
    void bottomRow()
    {
        QFETCH(QString, name);
        QFETCH(int, left);
        QFETCH(QString, caption);
        const QPushButton *button = control<QPushButton>(window, qPrintable(name));
        QCOMPARE(button->geometry(), QRect(left, 632, 120, 25));
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->font().pixelSize(), 16);
        QVERIFY(!button->font().bold());
        QCOMPARE(QFontInfo(button->font()).family(), QStringLiteral("Liberation Sans"));
    }

    void tabOrderRunsThroughBottomRowThenBench()
    {
        window->showExperiment();
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // The hidden instructions are passed over; the knob follows the generator's buttons.
        const char *expected[] = {"Button2",  "Button3",  "Button4",  "Button5",  "Button8", "Button9",
                                  "Button10", "Button11", "Button12", "Img_polz", "Button6", "Button7",
                                  "Ed_a",     "Ed_b",     "Ed_v",     "Ed_o",     "Button1"};
        control(window, "Button1")->setFocus();
        for (const char *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), control(window, next));
        }
    }

    void pageButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("visiblePage");
        QTest::newRow("Ход работы") << "Button1" << QStringLiteral("P2");
        QTest::newRow("Эксперимент") << "Button2" << QStringLiteral("P3");
        QTest::newRow("Заставка") << "Button4" << QStringLiteral("P1");
    }
    void pageButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, visiblePage);
        window->show();
        // A state a student might leave behind, which no page switch may touch.
        fixture->lab().experiment.generatorOn = true;
        fixture->lab().experiment.frequency = 650;
        fixture->lab().experiment.baseLevel = 1500;
        fixture->lab().experiment.firstMax = 301;
        fixture->lab().rightChannel.set(1, 650, 1500, 2.5);
        control<QLineEdit>(window, "Ed_a")->setText(QStringLiteral("12,3"));
        control(window, "Img_polz")->move(400, 420);
        for (int press = 0; press < 2; ++press) {
            QTest::mouseClick(control(window, qPrintable(button)), Qt::LeftButton);
            for (const char *page : {"P1", "P2", "P3"})
                QCOMPARE(control(window, page)->isVisible(), visiblePage == QLatin1String(page));
        }
        QVERIFY(fixture->lab().experiment.generatorOn);
        QCOMPARE(fixture->lab().experiment.frequency, 650);
        QCOMPARE(fixture->lab().experiment.baseLevel, 1500);
        QCOMPARE(fixture->lab().experiment.firstMax, 301);
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), 1500);
        QCOMPARE(fixture->lab().rightChannel.clock, 2.5);
        QCOMPARE(control<QLineEdit>(window, "Ed_a")->text(), QStringLiteral("12,3"));
        QCOMPARE(control(window, "Img_polz")->x(), 400);
    }

    void everyControlHasARussianAccessibleName()
    {
        const auto controls = window->findChildren<QWidget *>();
        int named = 0;
        for (QWidget *widget : controls) {
            if (!qobject_cast<QPushButton *>(widget) && !qobject_cast<QLineEdit *>(widget))
                continue;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
            QVERIFY(accessible);
            const QString name = accessible->text(QAccessible::Name);
            // The switch is named by its caption, «вкл»: three letters.
            QVERIFY2(name.size() >= 3 && name.contains(QRegularExpression(QStringLiteral("[А-Яа-я]"))),
                     qPrintable(widget->objectName() + QLatin1Char(' ') + name));
            ++named;
        }
        QCOMPARE(named, 16);
        QCOMPARE(control(window, "Button11")->accessibleName(), QStringLiteral("Уменьшить частоту"));
        QCOMPARE(control(window, "Button12")->accessibleName(), QStringLiteral("Увеличить частоту"));
        QCOMPARE(control<QPushButton>(window, "Button11")->text(), QStringLiteral("<<"));
        QCOMPARE(control(window, "Img_polz")->accessibleName(), QStringLiteral("Ручка поршня"));
    }

    void titleButtonReseedsTheGenerator()
    {
        fixture->lab().random.seedWith(1234);
        const int first = fixture->lab().random.below(1 << 30);
        fixture->lab().random.seedWith(1234);
        QTest::mouseClick(control(window, "Button4"), Qt::LeftButton);
        QVERIFY(fixture->lab().random.below(1 << 30) != first);
    }

    void calculatorButtonStartsTheCalculator()
    {
        QTest::mouseClick(control(window, "Button3"), Qt::LeftButton);
        QCOMPARE(fixture->calculator.launches, 1);
    }

    // The display is switched as the window is made, and put back to the
    // size it had then once the window goes: closed first or not, every
    // sixteen bits of that size kept, after the tone's worker is released.
    void theDisplayIsSwitchedAndPutBack_data()
    {
        QTest::addColumn<QSize>("start");
        QTest::addColumn<bool>("closed");
        QTest::addColumn<bool>("tone");
        QTest::addColumn<QStringList>("whileShown");
        const QString switched = QStringLiteral("display 1024x768");
        const QStringList played{switched, QStringLiteral("device open")};
        QTest::newRow("closed with no tone") << QSize(1280, 1024) << true << false << QStringList{switched};
        QTest::newRow("destroyed, sixteen bits") << QSize(65535, 40000) << false << false << QStringList{switched};
        QTest::newRow("destroyed with the tone playing") << QSize(1280, 1024) << false << true << played;
    }
    void theDisplayIsSwitchedAndPutBack()
    {
        QFETCH(QSize, start);
        QFETCH(bool, closed);
        QFETCH(bool, tone);
        QFETCH(QStringList, whileShown);
        fixture->destroy();
        fixture->display.setResolution(start.width(), start.height());
        fixture->log.clear();
        fixture->create();
        window = fixture->window.get();
        QCOMPARE(fixture->log.entries(), QStringList{QStringLiteral("display 1024x768")});
        QCOMPARE(control<QLabel>(window, "Lbl_ton")->text(), QStringLiteral("400 Гц"));
        if (tone) {
            window->showExperiment();
            control<QPushButton>(window, "Button8")->click();
            QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
        }
        QCOMPARE(fixture->log.entries(), whileShown);
        if (closed)
            window->close();
        fixture->window.reset();
        const QString restored = QStringLiteral("display %1x%2").arg(start.width()).arg(start.height());
        const QStringList released = tone ? QStringList{QStringLiteral("device close")} : QStringList();
        QCOMPARE(fixture->log.entries(), whileShown + released + QStringList{restored});
        QCOMPARE(fixture->waveOut.openDeviceCount(), 0);
    }

    void terminationSignalClosesThroughTheNormalPath_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void terminationSignalClosesThroughTheNormalPath()
    {
        QFETCH(int, signalNumber);
        closeOnTerminationSignals(window);
        window->show();
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 1, 5000);
        std::raise(signalNumber);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        fixture->window.reset();
        const QStringList entries = fixture->log.entries();
        QCOMPARE(entries.last(), QStringLiteral("display 1280x1024"));
        QCOMPARE(entries.at(entries.size() - 2), QStringLiteral("device close"));
    }

    void answerFieldsMenuIsRussian()
    {
        QVERIFY2(installRussianQtTranslation(), "Qt's Russian translation (qt6-translations-l10n) is missing");
        std::unique_ptr<QMenu> menu(control<QLineEdit>(window, "Ed_a")->createStandardContextMenu());
        QStringList texts;
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << action->text().remove(QLatin1Char('&')).split(QLatin1Char('\t')).first();
        QVERIFY2(texts.contains(QStringLiteral("Копировать")) && texts.contains(QStringLiteral("Вставить")),
                 qPrintable(texts.join(QStringLiteral(", "))));
    }

    // The UI thread takes no events while another thread raises more
    // signals than the wake-up socket holds; none of them may block.
    void signalFloodWhileTheInterfaceThreadIsBlocked()
    {
        closeOnTerminationSignals(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        constexpr int kSignals = 300;
        auto raised = std::make_shared<std::atomic<int>>(0);
        std::thread flood([raised] {
            // raise() is thread-directed, so the handler runs on this thread.
            for (int i = 0; i < kSignals; ++i) {
                std::raise(SIGTERM);
                ++*raised;
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (raised->load() < kSignals && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (raised->load() < kSignals) {
            // The thread is stuck in the handler for good; carrying on would hang the run.
            flood.detach();
            qFatal("the signal handler blocked after %d of %d signals", raised->load(), kSignals);
        }
        flood.join();
        QVERIFY(window->isVisible()); // nothing ran on the blocked thread meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        fixture->window.reset();
        QCOMPARE(fixture->log.entries().count(QStringLiteral("display 1280x1024")), 1);
    }

    void signalIgnoredAtStartStaysIgnored_data()
    {
        QTest::addColumn<int>("ignored");
        QTest::addColumn<int>("stillCloses");
        QTest::newRow("SIGHUP under nohup") << SIGHUP << SIGTERM;
        QTest::newRow("SIGINT of a background job") << SIGINT << SIGTERM;
        QTest::newRow("SIGTERM") << SIGTERM << SIGHUP;
    }
    void signalIgnoredAtStartStaysIgnored()
    {
        QFETCH(int, ignored);
        QFETCH(int, stillCloses);
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        struct sigaction before = {};
        QCOMPARE(sigaction(ignored, &ignore, &before), 0);
        const auto restore = qScopeGuard([&] { sigaction(ignored, &before, nullptr); });
        closeOnTerminationSignals(window);
        struct sigaction now = {};
        QCOMPARE(sigaction(ignored, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_IGN);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        std::raise(ignored);
        QTest::qWait(200); // a wake-up, had there been one, is handled by now
        QVERIFY(window->isVisible());
        std::raise(stillCloses);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    }

    // The box runs its own event loop inside the sound device's answer to
    // «вкл»; the signal must end that loop too, and the display is restored once.
    void terminationSignalDismissesAnOpenMessageBox()
    {
        closeOnTerminationSignals(window);
        fixture->waveOut.setQueryAnswer(false);
        window->showExperiment();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QString shown;
        bool answeredByHand = false;
        QTimer signalWhenShown;
        signalWhenShown.setInterval(10);
        connect(&signalWhenShown, &QTimer::timeout, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !shown.isEmpty())
                return;
            shown = box->text();
            std::raise(SIGTERM);
        });
        // Should the box stay, answer it so the test ends.
        QTimer::singleShot(5000, this, [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                answeredByHand = true;
                box->done(QMessageBox::Ok);
            }
        });
        signalWhenShown.start();
        QTest::mouseClick(control(window, "Button8"), Qt::LeftButton);
        QVERIFY(fixture->waitForSoundDevice()); // the box came and its loop ended
        signalWhenShown.stop();
        QCOMPARE(shown, QStringLiteral("Ошибка аудиоустройства"));
        QVERIFY2(!answeredByHand, "the box stayed open after SIGTERM");
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        fixture->window.reset();
        const QStringList entries = fixture->log.entries();
        QCOMPARE(entries.count(QStringLiteral("display 1280x1024")), 1);
        QCOMPARE(entries.last(), QStringLiteral("display 1280x1024"));
    }

    void freshStateIsTheStartingState()
    {
        QCOMPARE(fixture->lab().experiment.frequency, 400);
        QCOMPARE(fixture->lab().experiment.baseLevel, 800);
        QCOMPARE(fixture->lab().experiment.firstMax, 290);
        QCOMPARE(fixture->lab().experiment.secondMax, 700);
        QVERIFY(!fixture->lab().experiment.generatorOn);
        QCOMPARE(fixture->lab().experiment.extraLevel, 0);
        QCOMPARE(fixture->lab().experiment.zone, 0);
        QVERIFY(!fixture->lab().toneWorker);
    }

    void screenshotsOfThePages()
    {
        window->show();
        const QList<QPair<const char *, QString>> pages{
            {"Button4", "page-title.png"}, {"Button1", "page-instructions.png"}, {"Button2", "page-experiment.png"}};
        for (const auto &[button, name] : pages) {
            QTest::mouseClick(control(window, button), Qt::LeftButton);
            const QImage shot = grabImage(window);
            QCOMPARE(shot.size(), QSize(992, 669) * shot.devicePixelRatio());
            saveArtefact(shot, name);
        }
    }
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
