// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/lab_window_test.h"

#include "lab/experiment_rules.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The experiment without a mouse: the knob as a keyboard slider, and what
// screen readers are told.
class KeyboardTest : public LabWindowTest {
    Q_OBJECT
public:
    KeyboardTest() : LabWindowTest(Start::OnExperimentPage) {}

protected:
    void afterWindow() override { knob = control<PistonKnob>(window, "Img_polz"); }

private slots:
    // Each key, from a start, gives what a drag to the same place gives.
    void keysMoveTheKnobAsADragWould_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("left");
        QTest::newRow("Right from 250") << 250 << int(Qt::Key_Right) << 251;
        QTest::newRow("PageUp from 250") << 250 << int(Qt::Key_PageUp) << 260;
        QTest::newRow("End from 250") << 250 << int(Qt::Key_End) << 750;
        QTest::newRow("Home from 400") << 400 << int(Qt::Key_Home) << 250;
        QTest::newRow("Left at 250") << 250 << int(Qt::Key_Left) << 250;
        QTest::newRow("PageDown at 255") << 255 << int(Qt::Key_PageDown) << 250;
        QTest::newRow("Right at 750") << 750 << int(Qt::Key_Right) << 750;
        QTest::newRow("Left from 291") << 291 << int(Qt::Key_Left) << 290;
    }
    void keysMoveTheKnobAsADragWould()
    {
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, left);
        Laboratory &lab = fixture->lab();
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());

        dragKnobTo(window, start);
        dragKnobTo(window, left);
        const QString draggedReadout = control<QLabel>(window, "Lbl_lev")->text();
        const int draggedAmplitude = lab.rightChannel.amplitude.load();
        const int draggedZone = lab.experiment.zone;
        const QImage draggedMeter = control<PictureControl>(window, "Img_ur")->picture().toImage();

        dragKnobTo(window, start);
        knob->setFocus();
        QTest::keyClick(knob, Qt::Key(key));
        QCOMPARE(knob->x(), left);
        QCOMPARE(control<PictureControl>(window, "Img_por")->x(), left - 10);
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), draggedReadout);
        QCOMPARE(lab.rightChannel.amplitude.load(), draggedAmplitude);
        QCOMPARE(lab.experiment.zone, draggedZone);
        QCOMPARE(levelBars(control<PictureControl>(window, "Img_ur")->picture().toImage()), levelBars(draggedMeter));
    }

    void theFirstMaximumByKeysAlone()
    {
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        knob->setFocus();
        for (int i = 0; i < 39; ++i)
            QTest::keyClick(knob, Qt::Key_Right);
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), QStringLiteral("8400"));
        QTest::keyClick(knob, Qt::Key_Right);
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), QStringLiteral("8800"));
        QTest::keyClick(knob, Qt::Key_Right);
        QCOMPARE(control<QLabel>(window, "Lbl_lev")->text(), QStringLiteral("8400"));
        QCOMPARE(knob->x(), 291);
    }

    void aClickGivesTheKnobTheFocus()
    {
        dragKnobTo(window, 300);
        QVERIFY(knob->hasFocus());
    }

    void theFocusRingShowsOnlyWithTheFocus()
    {
        QWidget *bench = control(window, "GroupBox3");
        knob->clearFocus();
        const QImage without = grabImage(bench);
        knob->setFocus();
        QTRY_VERIFY(knob->hasFocus());
        const QImage with = grabImage(bench);
        QVERIFY2(with != without, "no ring was drawn");
        // Only the knob's own square changes.
        const QRect square = knob->geometry();
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (!square.contains(x, y) && with.pixel(x, y) != without.pixel(x, y))
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 changed outside the knob").arg(x).arg(y)));
        knob->clearFocus();
        QCOMPARE(grabImage(bench), without);
    }

    void theKnobIsASliderReadInCentimetres_data()
    {
        QTest::addColumn<int>("left");
        QTest::addColumn<QString>("reading");
        QTest::addColumn<double>("value");
        // What a screen reader says for the value, where Qt can pass it on (6.8 and later).
        QTest::addColumn<QString>("spoken");
        QTest::newRow("250") << 250 << QStringLiteral("−0,2 см") << -0.2 << QStringLiteral("минус 0,2 сантиметра");
        QTest::newRow("290") << 290 << QStringLiteral("3,8 см") << 3.8 << QStringLiteral("3,8 сантиметра");
        QTest::newRow("750") << 750 << QStringLiteral("49,8 см") << 49.8 << QStringLiteral("49,8 сантиметра");
    }
    void theKnobIsASliderReadInCentimetres()
    {
        QFETCH(int, left);
        QFETCH(QString, reading);
        QFETCH(double, value);
        dragKnobTo(window, left);
        QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(knob);
        QVERIFY(slider);
        QCOMPARE(slider->role(), QAccessible::Slider);
        QCOMPARE(slider->text(QAccessible::Name), QStringLiteral("Ручка поршня"));
        QCOMPARE(slider->text(QAccessible::Value), reading);
        QAccessibleValueInterface *values = slider->valueInterface();
        QVERIFY(values);
        QCOMPARE(values->currentValue().toDouble(), value);
        QCOMPARE(values->minimumValue().toDouble(), -0.2);
        QCOMPARE(values->maximumValue().toDouble(), 49.8);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        QFETCH(QString, spoken);
        QAccessibleAttributesInterface *attributes = slider->attributesInterface();
        QVERIFY(attributes);
        QCOMPARE(attributes->attributeKeys(), QList<QAccessible::Attribute>{QAccessible::Attribute::Custom});
        using Custom = QHash<QString, QString>;
        QCOMPARE(attributes->attributeValue(QAccessible::Attribute::Custom).value<Custom>(),
                 Custom({{QStringLiteral("valuetext"), spoken}}));
#endif
    }

    void readoutsAreReadAsTheirNumbers()
    {
        control<QPushButton>(window, "Button8")->click();
        QVERIFY(fixture->waitForSoundDevice());
        control<QPushButton>(window, "Button12")->click();
        dragKnobTo(window, fixture->lab().experiment.firstMax);
        QAccessibleInterface *frequency = QAccessible::queryAccessibleInterface(control<QLabel>(window, "Lbl_ton"));
        QAccessibleInterface *level = QAccessible::queryAccessibleInterface(control<QLabel>(window, "Lbl_lev"));
        QCOMPARE(frequency->text(QAccessible::Name), QStringLiteral("450 Гц"));
        QCOMPARE(frequency->text(QAccessible::Description), QStringLiteral("Частота генератора"));
        QCOMPARE(level->text(QAccessible::Name), QStringLiteral("8800"));
        QCOMPARE(level->text(QAccessible::Description), QStringLiteral("Уровень сигнала микрофона"));
    }

    void theSwitchIsCheckedWhileTheGeneratorIsOn()
    {
        QPushButton *button = control<QPushButton>(window, "Button8");
        QAccessibleInterface *toggle = QAccessible::queryAccessibleInterface(button);
        // The role of Qt's own checkable buttons, which screen readers read as on or off.
        QCOMPARE(toggle->role(), QAccessible::CheckBox);
        QCOMPARE(toggle->text(QAccessible::Name), QStringLiteral("вкл"));
        QVERIFY(toggle->state().checkable);
        QVERIFY(!toggle->state().checked);
        QVERIFY(toggle->actionInterface());
        toggle->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(fixture->lab().experiment.generatorOn);
        QCOMPARE(button->text(), QStringLiteral("выкл"));
        QVERIFY(fixture->waitForSoundDevice());
        QVERIFY(toggle->state().checked);
        QCOMPARE(toggle->text(QAccessible::Name), QStringLiteral("выкл"));
        QTest::keyClick(button, Qt::Key_Space);
        QVERIFY(!fixture->lab().experiment.generatorOn);
        QVERIFY(!toggle->state().checked);
    }

    // Speech-input users say what they see: a caption of words begins the name.
    void namesBeginWithTheCaption()
    {
        const auto buttons = window->findChildren<QPushButton *>();
        QVERIFY(buttons.size() >= 12);
        for (QPushButton *button : buttons) {
            if (!button->text().front().isLetter())
                continue;
            const QString name = QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name);
            QVERIFY2(name.startsWith(button->text()), qPrintable(button->objectName() + QStringLiteral(": ") + name));
        }
    }

    // Students come from Windows, where Enter presses the focused button.
    void enterPressesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("key");
        QTest::newRow("Return on «вкл»") << "Button8" << int(Qt::Key_Return);
        QTest::newRow("keypad Enter on «вкл»") << "Button8" << int(Qt::Key_Enter);
        QTest::newRow("Return on the frequency's «>>»") << "Button12" << int(Qt::Key_Return);
    }
    void enterPressesTheFocusedButton()
    {
        QFETCH(QString, button);
        QFETCH(int, key);
        auto *target = control<QPushButton>(window, qPrintable(button));
        int clicks = 0;
        connect(target, &QPushButton::clicked, this, [&clicks] { ++clicks; });
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        QCOMPARE(clicks, 1);
        // «вкл» takes no keys until the sound device has answered.
        QVERIFY(fixture->waitForSoundDevice());
        // With a modifier it is some other command, not a press.
        QTest::keyClick(target, Qt::Key(key), Qt::ControlModifier);
        QCOMPARE(clicks, 1);
    }

    void enterOnABottomButtonOpensItsPage()
    {
        window->showTitle();
        QWidget *experimentButton = control(window, "Button2");
        experimentButton->setFocus();
        QTest::keyClick(experimentButton, Qt::Key_Return);
        QVERIFY(control(window, "P3")->isVisible());
    }

    // Opening a page puts the focus where its work starts, so a screen reader announces it.
    void openingAPageFocusesWhereItsWorkStarts()
    {
        QWidget *instructionsButton = control(window, "Button1");
        instructionsButton->setFocus();
        QTest::keyClick(instructionsButton, Qt::Key_Space);
        QTRY_COMPARE(QApplication::focusWidget(), control(window, "Label9"));
        QTest::keyClick(control(window, "Button2"), Qt::Key_Space);
        QTRY_COMPARE(QApplication::focusWidget(), control(window, "Button8"));
        QAccessibleInterface *page = QAccessible::queryAccessibleInterface(control(window, "P3"));
        QCOMPARE(page->role(), QAccessible::Grouping);
        QCOMPARE(page->text(QAccessible::Name), QStringLiteral("Эксперимент"));
    }

    // The knob is worked right after the generator, before the readings are written down.
    void tabGoesFromTheGeneratorToTheKnobToTheAnswers()
    {
        QList<QWidget *> visited;
        control(window, "Button12")->setFocus();
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            visited << QApplication::focusWidget();
        }
        const QList<QWidget *> expected{control(window, "Img_polz"), control(window, "Button6"),
                                        control(window, "Button7")};
        QCOMPARE(visited, expected);
    }

    // Every question a screen reader asks of a field is answered at once, the
    // end of the text included, and the text is one run of attributes.
    void fieldsAnswerEveryTextQuestion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("a reading") << "3,8";
        QTest::newRow("one digit") << "0";
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "3, 8 ";
    }
    void fieldsAnswerEveryTextQuestion()
    {
        QFETCH(QString, text);
        QLineEdit *field = control<QLineEdit>(window, "Ed_a");
        field->setText(text);
        QAccessibleTextInterface *reading = QAccessible::queryAccessibleInterface(field)->textInterface();
        QVERIFY(reading);
        QCOMPARE(reading->text(0, reading->characterCount()), text);
        const int length = int(text.size());
        for (int offset = 0; offset <= length; ++offset) {
            for (auto boundary : {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::SentenceBoundary,
                                  QAccessible::LineBoundary}) {
                int start = -1;
                int end = -1;
                const QString at = reading->textAtOffset(offset, boundary, &start, &end);
                QVERIFY(start >= 0 && start <= end && end <= length);
                QCOMPARE(at, text.mid(start, end - start));
                reading->textAfterOffset(offset, boundary, &start, &end);
                reading->textBeforeOffset(offset, boundary, &start, &end);
            }
        }
        int start = -1;
        int end = -1;
        QCOMPARE(reading->textAtOffset(length, QAccessible::WordBoundary, &start, &end), QString());
        QCOMPARE(reading->textAtOffset(0, QAccessible::LineBoundary, &start, &end), text);
        reading->attributes(0, &start, &end);
        QCOMPARE(start, 0);
        QCOMPARE(end, length);
    }

    void fieldsSayTheirUnit()
    {
        for (const char *field : {"Ed_a", "Ed_b", "Ed_v", "Ed_o"})
            QCOMPARE(QAccessible::queryAccessibleInterface(control(window, field))->text(QAccessible::Description),
                     QStringLiteral("в сантиметрах"));
    }

    void fieldsAreLabelledByTheirLabels_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("label");
        QTest::newRow("Ed_a") << "Ed_a" << QStringLiteral("Позиция первого максимума");
        QTest::newRow("Ed_b") << "Ed_b" << QStringLiteral("Позиция второго максимума");
        QTest::newRow("Ed_v") << "Ed_v" << QStringLiteral("Длина звуковой волны");
        QTest::newRow("Ed_o") << "Ed_o" << QStringLiteral("Проверка");
    }
    void fieldsAreLabelledByTheirLabels()
    {
        QFETCH(QString, field);
        QFETCH(QString, label);
        QAccessibleInterface *edit =
            QAccessible::queryAccessibleInterface(control<QLineEdit>(window, qPrintable(field)));
        QStringList labels;
        for (const auto &[other, relation] : edit->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        QCOMPARE(labels, QStringList{label});
    }

    void aPasteIsTakenWhole()
    {
        QLineEdit *field = control<QLineEdit>(window, "Ed_a");
        const QString tenMegabytes(10 * 1024 * 1024, QLatin1Char('7'));
        field->setText(tenMegabytes);
        QCOMPARE(field->text().size(), tenMegabytes.size());
    }

private:
    static int levelBars(const QImage &meter)
    {
        int bars = 0;
        for (int y = 92; y >= 0; y -= 4)
            if (meter.pixelColor(30, y) != QColor(53, 54, 60))
                ++bars;
        return bars;
    }

    PistonKnob *knob = nullptr;
};

QTEST_MAIN(KeyboardTest)
#include "test_keyboard.moc"
