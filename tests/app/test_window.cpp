#include "support/form_fixture.h"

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

class WindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { useFixedStyle(); }
    void init() { fixture = std::make_unique<FormFixture>(); fixture->create(); }
    void cleanup() { fixture.reset(); }

    void windowIsFixedWithMinimiseAndClose()
    {
        LabWindow *form = fixture->form.get();
        QCOMPARE(form->size(), QSize(992, 669));
        QCOMPARE(form->minimumSize(), QSize(992, 669));
        QCOMPARE(form->maximumSize(), QSize(992, 669));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowTitle().startsWith(QStringLiteral("  Определение длины звуковой волны  (")));
        QVERIFY(form->windowTitle().endsWith(QLatin1Char(')')));
        QCOMPARE(form->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(form->windowOpacity(), 1.0);
        QVERIFY(!form->windowIcon().pixmap(48, 48).isNull());
    }

    void pagesAreStackedWithOneVisible()
    {
        LabWindow *form = fixture->form.get();
        for (QWidget *page : {static_cast<QWidget *>(form->titlePage), static_cast<QWidget *>(form->instructionsPage),
                              static_cast<QWidget *>(form->experimentPage)})
            QCOMPARE(page->geometry(), QRect(0, 0, 992, 617));
        QVERIFY(!form->titlePage->isHidden());
        QVERIFY(form->instructionsPage->isHidden());
        QVERIFY(form->experimentPage->isHidden());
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
        LabWindow *form = fixture->form.get();
        const QMap<QString, QPushButton *> buttons{{"Button1", form->instructionsButton},
                                                   {"Button2", form->experimentButton},
                                                   {"Button3", form->calculatorButton},
                                                   {"Button4", form->titleButton},
                                                   {"Button5", form->closeButton}};
        QPushButton *button = buttons.value(name);
        QCOMPARE(button->geometry(), QRect(left, 632, 120, 25));
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->font().pixelSize(), 16);
        QVERIFY(!button->font().bold());
        QCOMPARE(QFontInfo(button->font()).family(), QStringLiteral("Liberation Sans"));
    }

    void tabOrderRunsThroughBottomRowThenBench()
    {
        LabWindow *form = fixture->form.get();
        form->showExperiment();
        form->show();
        QApplication::setActiveWindow(form);
        QVERIFY(QTest::qWaitForWindowActive(form));
        // The hidden instructions are passed over; the knob follows the generator's buttons.
        const QList<QWidget *> expected{form->experimentButton,
                                        form->calculatorButton,
                                        form->titleButton,
                                        form->closeButton,
                                        form->experimentPage->generator->generatorSwitch,
                                        form->experimentPage->generator->levelDown,
                                        form->experimentPage->generator->levelUp,
                                        form->experimentPage->generator->frequencyDown,
                                        form->experimentPage->generator->frequencyUp,
                                        form->experimentPage->track->knob,
                                        form->experimentPage->answerPanel->checkButton,
                                        form->experimentPage->answerPanel->resetButton,
                                        form->experimentPage->answerPanel->firstMaxField,
                                        form->experimentPage->answerPanel->secondMaxField,
                                        form->experimentPage->answerPanel->wavelengthField,
                                        form->experimentPage->answerPanel->referenceField,
                                        form->instructionsButton};
        form->instructionsButton->setFocus();
        for (QWidget *next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), next);
        }
    }

    void pageButtons_data()
    {
        QTest::addColumn<int>("buttonIndex");
        QTest::addColumn<int>("visiblePage");
        QTest::newRow("Ход работы") << 1 << 2;
        QTest::newRow("Эксперимент") << 2 << 3;
        QTest::newRow("Заставка") << 4 << 1;
    }
    void pageButtons()
    {
        QFETCH(int, buttonIndex);
        QFETCH(int, visiblePage);
        LabWindow *form = fixture->form.get();
        form->show();
        QPushButton *button = buttonIndex == 1   ? form->instructionsButton
                              : buttonIndex == 2 ? form->experimentButton
                                                 : form->titleButton;
        // A state a student might leave behind, which no page switch may touch.
        fixture->lab().experiment.generatorOn = true;
        fixture->lab().experiment.frequency = 650;
        fixture->lab().experiment.baseLevel = 1500;
        fixture->lab().experiment.firstMax = 301;
        fixture->lab().experiment.dragging = true;
        fixture->lab().rightChannel.set(1, 650, 1500, 2.5);
        form->experimentPage->answerPanel->firstMaxField->setText(QStringLiteral("12,3"));
        form->experimentPage->track->knob->move(400, 420);
        for (int press = 0; press < 2; ++press) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(form->titlePage->isVisible(), visiblePage == 1);
            QCOMPARE(form->instructionsPage->isVisible(), visiblePage == 2);
            QCOMPARE(form->experimentPage->isVisible(), visiblePage == 3);
        }
        QVERIFY(fixture->lab().experiment.generatorOn);
        QCOMPARE(fixture->lab().experiment.frequency, 650);
        QCOMPARE(fixture->lab().experiment.baseLevel, 1500);
        QCOMPARE(fixture->lab().experiment.firstMax, 301);
        QVERIFY(fixture->lab().experiment.dragging);
        QCOMPARE(fixture->lab().rightChannel.amplitude.load(), 1500);
        QCOMPARE(fixture->lab().rightChannel.clock, 2.5);
        QCOMPARE(form->experimentPage->answerPanel->firstMaxField->text(), QStringLiteral("12,3"));
        QCOMPARE(form->experimentPage->track->knob->x(), 400);
        fixture->lab().experiment.dragging = false;
    }

    void everyControlHasARussianAccessibleName()
    {
        LabWindow *form = fixture->form.get();
        const auto controls = form->findChildren<QWidget *>();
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
        QCOMPARE(form->experimentPage->generator->frequencyDown->accessibleName(), QStringLiteral("Уменьшить частоту"));
        QCOMPARE(form->experimentPage->generator->frequencyUp->accessibleName(), QStringLiteral("Увеличить частоту"));
        QCOMPARE(form->experimentPage->generator->frequencyDown->text(), QStringLiteral("<<"));
        QCOMPARE(form->experimentPage->track->knob->accessibleName(), QStringLiteral("Ручка поршня"));
    }

    void titleButtonReseedsTheGenerator()
    {
        fixture->lab().random.seedWith(1234);
        const int first = fixture->lab().random.below(1 << 30);
        fixture->lab().random.seedWith(1234);
        QTest::mouseClick(fixture->form->titleButton, Qt::LeftButton);
        QVERIFY(fixture->lab().random.below(1 << 30) != first);
    }

    void calculatorButtonStartsTheCalculator()
    {
        QTest::mouseClick(fixture->form->calculatorButton, Qt::LeftButton);
        QCOMPARE(fixture->calculator.launches, 1);
    }

    void createSwitchesTheDisplayAndSavesTheOldSize()
    {
        QCOMPARE(fixture->form->savedScreenWidth, std::uint16_t(1280));
        QCOMPARE(fixture->form->savedScreenHeight, std::uint16_t(1024));
        QCOMPARE(fixture->log.entries(), QStringList{QStringLiteral("display 1024x768")});
        QCOMPARE(fixture->form->experimentPage->generator->frequencyReadout->text(), QStringLiteral("400 Гц"));
    }

    void savedSizeKeepsSixteenBits()
    {
        fixture->destroy();
        fixture->display.setResolution(65535, 40000);
        fixture->log.clear();
        fixture->form =
            std::make_unique<LabWindow>(PlatformServices{fixture->display, fixture->calculator, fixture->waveOut});
        fixture->form.reset();
        QCOMPARE(fixture->log.entries(),
                 (QStringList{QStringLiteral("display 1024x768"), QStringLiteral("display 65535x40000")}));
    }

    void destroyReleasesTheWorkerBeforeRestoringTheDisplay()
    {
        LabWindow *form = fixture->form.get();
        form->showExperiment();
        form->experimentPage->generator->toggleGenerator();
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 2, 5000);
        fixture->form.reset();
        QCOMPARE(fixture->log.entries(),
                 (QStringList{QStringLiteral("display 1024x768"), QStringLiteral("device open"),
                              QStringLiteral("device close"), QStringLiteral("display 1280x1024")}));
        QCOMPARE(fixture->waveOut.openDeviceCount(), 0);
    }

    void closeWithNoWorkerOnlyRestores()
    {
        fixture->form->close();
        fixture->form.reset();
        QCOMPARE(fixture->log.entries(),
                 (QStringList{QStringLiteral("display 1024x768"), QStringLiteral("display 1280x1024")}));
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
        LabWindow *form = fixture->form.get();
        closeOnTerminationSignals(form);
        form->show();
        form->experimentPage->generator->toggleGenerator();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        QTRY_VERIFY_WITH_TIMEOUT(fixture->waveOut.writeCount() >= 1, 5000);
        std::raise(signalNumber);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
        fixture->form.reset();
        const QStringList entries = fixture->log.entries();
        QCOMPARE(entries.last(), QStringLiteral("display 1280x1024"));
        QCOMPARE(entries.at(entries.size() - 2), QStringLiteral("device close"));
    }

    void answerFieldsMenuIsRussian()
    {
        QVERIFY2(installRussianQtTranslation(), "Qt's Russian translation (qt6-translations-l10n) is missing");
        std::unique_ptr<QMenu> menu(
            fixture->form->experimentPage->answerPanel->firstMaxField->createStandardContextMenu());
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
        LabWindow *form = fixture->form.get();
        closeOnTerminationSignals(form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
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
        QVERIFY(form->isVisible()); // nothing ran on the blocked thread meanwhile
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
        fixture->form.reset();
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
        LabWindow *form = fixture->form.get();
        closeOnTerminationSignals(form);
        struct sigaction now = {};
        QCOMPARE(sigaction(ignored, nullptr, &now), 0);
        QVERIFY(now.sa_handler == SIG_IGN);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        std::raise(ignored);
        QTest::qWait(200); // a wake-up, had there been one, is handled by now
        QVERIFY(form->isVisible());
        std::raise(stillCloses);
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
    }

    // The box runs its own event loop inside the sound device's answer to
    // «вкл»; the signal must end that loop too, and the display is restored once.
    void terminationSignalDismissesAnOpenMessageBox()
    {
        LabWindow *form = fixture->form.get();
        closeOnTerminationSignals(form);
        fixture->waveOut.setQueryAnswer(false);
        form->showExperiment();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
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
        QTest::mouseClick(form->experimentPage->generator->generatorSwitch, Qt::LeftButton);
        QVERIFY(fixture->waitForSoundDevice()); // the box came and its loop ended
        signalWhenShown.stop();
        QCOMPARE(shown, QStringLiteral("Ошибка аудиоустройства"));
        QVERIFY2(!answeredByHand, "the box stayed open after SIGTERM");
        QVERIFY(!QApplication::activeModalWidget());
        QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), 5000);
        fixture->form.reset();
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
        LabWindow *form = fixture->form.get();
        form->show();
        const QList<QPair<QPushButton *, QString>> pages{{form->titleButton, "page-title.png"},
                                                         {form->instructionsButton, "page-instructions.png"},
                                                         {form->experimentButton, "page-experiment.png"}};
        for (const auto &[button, name] : pages) {
            QTest::mouseClick(button, Qt::LeftButton);
            const QImage shot = grabImage(form);
            QCOMPARE(shot.size(), QSize(992, 669) * shot.devicePixelRatio());
            saveArtefact(shot, name);
        }
    }

private:
    std::unique_ptr<FormFixture> fixture;
};

QTEST_MAIN(WindowTest)
#include "test_window.moc"
