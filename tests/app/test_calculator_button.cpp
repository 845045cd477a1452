// SPDX-License-Identifier: GPL-3.0-or-later
// «Калькулятор» on fake services: what the student is shown for each way a
// launch can end, and that the lab goes on after it.

#include "support/lab_window_test.h"
#include "support/modal_watcher.h"

#include <QtTest>

using Outcome = CalculatorLauncher::Outcome;
Q_DECLARE_METATYPE(CalculatorLauncher::Outcome)

class CalculatorButtonTest : public LabWindowTest {
    Q_OBJECT
public:
    CalculatorButtonTest() : LabWindowTest(Start::OnTitlePage) {}

private slots:
    void launchOutcomeIsShown_data()
    {
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("started") << Outcome::Started << QStringList{};
        QTest::newRow("none installed") << Outcome::NotFound << QStringList{QStringLiteral("Калькулятор не найден")};
        // Told to the administrator in wavelength-lab.calculator only.
        QTest::newRow("found but failed") << Outcome::Failed << QStringList{};
    }
    void launchOutcomeIsShown()
    {
        QFETCH(Outcome, outcome);
        QFETCH(QStringList, texts);
        fixture->calculator.outcome = outcome;
        ModalWatcher watcher(Qt::Key_Return);
        // The box is modal: the click returns once it has been answered.
        QTest::mouseClick(control(window, "Button3"), Qt::LeftButton);
        QCOMPARE(fixture->calculator.launches, 1);
        QCOMPARE(watcher.texts, texts);
        for (const QString &title : watcher.titles)
            QCOMPARE(title, QCoreApplication::applicationName());
        for (QMessageBox::Icon icon : watcher.icons)
            QCOMPARE(icon, QMessageBox::NoIcon);
        for (qsizetype buttons : watcher.buttonCounts)
            QCOMPARE(buttons, qsizetype(1));

        // The lab goes on: the window is still there and the button works again.
        QVERIFY(window->isVisible());
        QTest::mouseClick(control(window, "Button2"), Qt::LeftButton);
        QVERIFY(control(window, "P3")->isVisible());
        QTest::mouseClick(control(window, "Button3"), Qt::LeftButton);
        QCOMPARE(fixture->calculator.launches, 2);
        QCOMPARE(watcher.texts.size(), texts.size() * 2);
    }
};

QTEST_MAIN(CalculatorButtonTest)
#include "test_calculator_button.moc"
