#include "support/form_fixture.h"

#include "app/russian_translation.h"

#include <QMenu>

#include "app/termination_signals.h"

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
        TForm1 *form = fixture->form.get();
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
        TForm1 *form = fixture->form.get();
        for (QWidget *page : {static_cast<QWidget *>(form->P1), static_cast<QWidget *>(form->P2),
                              static_cast<QWidget *>(form->P3)})
            QCOMPARE(page->geometry(), QRect(0, 0, 992, 617));
        QVERIFY(!form->P1->isHidden());
        QVERIFY(form->P2->isHidden());
        QVERIFY(form->P3->isHidden());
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
        TForm1 *form = fixture->form.get();
        const QMap<QString, QPushButton *> buttons{{"Button1", form->Button1}, {"Button2", form->Button2},
                                                   {"Button3", form->Button3}, {"Button4", form->Button4},
                                                   {"Button5", form->Button5}};
        QPushButton *button = buttons.value(name);
        QCOMPARE(button->geometry(), QRect(left, 632, 120, 25));
        QCOMPARE(button->text(), caption);
        QCOMPARE(button->font().pixelSize(), 16);
        QVERIFY(!button->font().bold());
        QCOMPARE(QFontInfo(button->font()).family(), QStringLiteral("Liberation Sans"));
    }

    void tabOrderRunsThroughBottomRowThenBench()
    {
        TForm1 *form = fixture->form.get();
        form->Button2Click();
        form->show();
        QApplication::setActiveWindow(form);
        QVERIFY(QTest::qWaitForWindowActive(form));
        // The hidden instructions are passed over; the knob follows the generator's buttons.
        const QList<QWidget *> expected{form->Button2, form->Button3, form->Button4,  form->Button5,
                                        form->P3->generator->Button8, form->P3->generator->Button9, form->P3->generator->Button10, form->P3->generator->Button11,
                                        form->P3->generator->Button12, form->P3->track->Img_polz, form->P3->GroupBox4->Button6, form->P3->GroupBox4->Button7, form->P3->GroupBox4->Ed_a,
                                        form->P3->GroupBox4->Ed_b,    form->P3->GroupBox4->Ed_v,    form->P3->GroupBox4->Ed_o,
                                        form->Button1};
        form->Button1->setFocus();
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
        TForm1 *form = fixture->form.get();
        form->show();
        QPushButton *button = buttonIndex == 1 ? form->Button1 : buttonIndex == 2 ? form->Button2 : form->Button4;
        // A state a student might leave behind, which no page switch may touch.
        fixture->lab().Experiment.GeneratorOn = 1;
        fixture->lab().Experiment.Frequency = 650;
        fixture->lab().Experiment.BaseLevel = 1500;
        fixture->lab().Experiment.FirstMax = 301;
        fixture->lab().Experiment.Dragging = 1;
        fixture->lab().Channel2.set(1, 650, 1500, 2.5);
        form->P3->GroupBox4->Ed_a->setText(QStringLiteral("12,3"));
        form->P3->track->Img_polz->move(400, 420);
        for (int press = 0; press < 2; ++press) {
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(form->P1->isVisible(), visiblePage == 1);
            QCOMPARE(form->P2->isVisible(), visiblePage == 2);
            QCOMPARE(form->P3->isVisible(), visiblePage == 3);
        }
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 1);
        QCOMPARE(fixture->lab().Experiment.Frequency, 650);
        QCOMPARE(fixture->lab().Experiment.BaseLevel, 1500);
        QCOMPARE(fixture->lab().Experiment.FirstMax, 301);
        QCOMPARE(fixture->lab().Experiment.Dragging, 1);
        QCOMPARE(fixture->lab().Channel2.Amplitude.load(), 1500);
        QCOMPARE(fixture->lab().Channel2.Time, 2.5);
        QCOMPARE(form->P3->GroupBox4->Ed_a->text(), QStringLiteral("12,3"));
        QCOMPARE(form->P3->track->Img_polz->x(), 400);
        fixture->lab().Experiment.Dragging = 0;
    }

    void everyControlHasARussianAccessibleName()
    {
        TForm1 *form = fixture->form.get();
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
        QCOMPARE(form->P3->generator->Button11->accessibleName(), QStringLiteral("Уменьшить частоту"));
        QCOMPARE(form->P3->generator->Button12->accessibleName(), QStringLiteral("Увеличить частоту"));
        QCOMPARE(form->P3->generator->Button11->text(), QStringLiteral("<<"));
        QCOMPARE(form->P3->track->Img_polz->accessibleName(), QStringLiteral("Ручка поршня"));
    }

    void titleButtonReseedsTheGenerator()
    {
        fixture->lab().Random.Seed(1234);
        const int first = fixture->lab().Random.RandomInt(1 << 30);
        fixture->lab().Random.Seed(1234);
        QTest::mouseClick(fixture->form->Button4, Qt::LeftButton);
        QVERIFY(fixture->lab().Random.RandomInt(1 << 30) != first);
    }

    void calculatorButtonStartsTheCalculator()
    {
        QTest::mouseClick(fixture->form->Button3, Qt::LeftButton);
        QCOMPARE(fixture->calculator.launches, 1);
    }

    void createSwitchesTheDisplayAndSavesTheOldSize()
    {
        QCOMPARE(fixture->form->SavedScreenWidth, std::uint16_t(1280));
        QCOMPARE(fixture->form->SavedScreenHeight, std::uint16_t(1024));
        QCOMPARE(fixture->log.entries(), QStringList{QStringLiteral("display 1024x768")});
        QCOMPARE(fixture->form->P3->generator->Lbl_ton->text(), QStringLiteral("400 Гц"));
    }

    void savedSizeKeepsSixteenBits()
    {
        fixture->destroy();
        fixture->display.setResolution(65535, 40000);
        fixture->log.clear();
        fixture->form = std::make_unique<TForm1>(
            PlatformServices{fixture->display, fixture->calculator, fixture->waveOut});
        fixture->form.reset();
        QCOMPARE(fixture->log.entries(),
                 (QStringList{QStringLiteral("display 1024x768"), QStringLiteral("display 65535x40000")}));
    }

    void destroyReleasesTheWorkerBeforeRestoringTheDisplay()
    {
        TForm1 *form = fixture->form.get();
        form->Button2Click();
        form->P3->generator->Button8Click();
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
        TForm1 *form = fixture->form.get();
        closeOnTerminationSignals(form);
        form->show();
        form->P3->generator->Button8Click();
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
        std::unique_ptr<QMenu> menu(fixture->form->P3->GroupBox4->Ed_a->createStandardContextMenu());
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
        TForm1 *form = fixture->form.get();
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
        TForm1 *form = fixture->form.get();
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

    // The box runs its own event loop inside «вкл»'s handler; the signal
    // must end that loop too, and the display is restored once.
    void terminationSignalDismissesAnOpenMessageBox()
    {
        TForm1 *form = fixture->form.get();
        closeOnTerminationSignals(form);
        fixture->waveOut.setQueryAnswer(false);
        form->Button2Click();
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
        QTest::mouseClick(form->P3->generator->Button8, Qt::LeftButton); // returns when the box's loop ends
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
        QCOMPARE(fixture->lab().Experiment.Frequency, 400);
        QCOMPARE(fixture->lab().Experiment.BaseLevel, 800);
        QCOMPARE(fixture->lab().Experiment.FirstMax, 290);
        QCOMPARE(fixture->lab().Experiment.SecondMax, 700);
        QCOMPARE(fixture->lab().Experiment.GeneratorOn, 0);
        QCOMPARE(fixture->lab().Experiment.ExtraLevel, 0);
        QCOMPARE(fixture->lab().Experiment.Zone, 0);
        QVERIFY(!fixture->lab().ToneThread);
    }

    void screenshotsOfThePages()
    {
        TForm1 *form = fixture->form.get();
        form->show();
        const QList<QPair<QPushButton *, QString>> pages{{form->Button4, "page-title.png"},
                                                         {form->Button1, "page-instructions.png"},
                                                         {form->Button2, "page-experiment.png"}};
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
