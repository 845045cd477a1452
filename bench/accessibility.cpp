// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/accessibility.h"

#include "bench/bench_voice.h"
#include "bench/generator_panel.h"
#include "bench/piston_track.h"
#include "lab/experiment_rules.h"

#include <QAccessibleWidget>
#include <QLineEdit>

namespace {

// The knob as a slider whose value is the piston's reading on the ruler.
class PistonKnobAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PistonKnobAccessible(PistonKnob *knob) : QAccessibleWidget(knob, QAccessible::Slider) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return PistonKnob::rulerReading(widget()->x());
        return QAccessibleWidget::text(kind);
    }

    QVariant currentValue() const override { return centimetres(widget()->x()); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return centimetres(kKnobLeftMax); }
    QVariant minimumValue() const override { return centimetres(kKnobLeftMin); }
    QVariant minimumStepSize() const override { return 0.1; }

private:
    static double centimetres(int left) { return PistonKnob::rulerMillimetres(left) / 10.0; }
};

#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
// Qt has no value text for a slider, and Orca 48 then reads the bare number, whole: «4» for
// 3,8 cm. It reads the object attribute valuetext first, which Qt's AT-SPI bridge passes on from
// the custom attributes from 6.8 on; the words are the lab's own voice's.
class PistonKnobWithValueText final : public PistonKnobAccessible, public QAccessibleAttributesInterface {
public:
    using PistonKnobAccessible::PistonKnobAccessible;

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::AttributesInterface)
            return static_cast<QAccessibleAttributesInterface *>(this);
        return PistonKnobAccessible::interface_cast(type);
    }
    QList<QAccessible::Attribute> attributeKeys() const override { return {QAccessible::Attribute::Custom}; }
    QVariant attributeValue(QAccessible::Attribute key) const override
    {
        if (key != QAccessible::Attribute::Custom)
            return {};
        const QHash<QString, QString> attributes{
            {QStringLiteral("valuetext"), BenchVoice::spokenReading(widget()->x())}};
        return QVariant::fromValue(attributes);
    }
};
using KnobAccessible = PistonKnobWithValueText;
#else
using KnobAccessible = PistonKnobAccessible;
#endif

// The on/off button as a check box, checked while the generator is on: the
// role Qt gives its own checkable buttons, which screen readers read as on
// or off. Its name is its caption, as for any button.
class GeneratorSwitchAccessible : public QAccessibleWidget {
public:
    explicit GeneratorSwitchAccessible(GeneratorSwitch *button) : QAccessibleWidget(button, QAccessible::CheckBox) {}

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<GeneratorSwitch *>(widget())->text();
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override
    {
        QAccessible::State result = QAccessibleWidget::state();
        result.checkable = true;
        result.checked = static_cast<GeneratorSwitch *>(widget())->isOn();
        return result;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction(), toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() || action == toggleAction())
            static_cast<GeneratorSwitch *>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

// An answer field's text for screen readers. Qt 6.4's own interface for a
// line edit spins for ever when asked for the word at the end of the text,
// and splits the text into one-character runs of attributes, so Orca reads
// "3,8" as "3,". This one answers the same questions from the field itself.
class AnswerFieldAccessible : public QAccessibleWidget,
                              public QAccessibleTextInterface,
                              public QAccessibleEditableTextInterface {
public:
    explicit AnswerFieldAccessible(QLineEdit *field) : QAccessibleWidget(field, QAccessible::EditableText) {}

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return field()->text();
        return QAccessibleWidget::text(kind);
    }
    void setText(QAccessible::Text kind, const QString &text) override
    {
        if (kind == QAccessible::Value)
            field()->setText(text);
        else
            QAccessibleWidget::setText(kind, text);
    }
    QAccessible::State state() const override
    {
        QAccessible::State result = QAccessibleWidget::state();
        result.editable = !field()->isReadOnly();
        result.readOnly = field()->isReadOnly();
        result.selectableText = true;
        return result;
    }

    // Text.
    void selection(int selectionIndex, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && field()->hasSelectedText()) {
            *startOffset = field()->selectionStart();
            *endOffset = *startOffset + int(field()->selectedText().size());
        }
    }
    int selectionCount() const override { return field()->hasSelectedText() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { field()->deselect(); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        field()->setSelection(startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return field()->cursorPosition(); }
    void setCursorPosition(int position) override { field()->setCursorPosition(position); }
    QString text(int startOffset, int endOffset) const override
    {
        return field()->text().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(field()->text().size()); }
    QRect characterRect(int offset) const override
    {
        const QFontMetrics metrics(field()->font());
        const QString text = field()->text();
        const QRect inside = field()->contentsRect().marginsRemoved(field()->textMargins());
        const int left = inside.left() + metrics.horizontalAdvance(text.left(offset));
        const int width = offset < text.size() ? metrics.horizontalAdvance(text.at(offset)) : 1;
        const int top = inside.top() + (inside.height() - metrics.height()) / 2;
        return QRect(field()->mapToGlobal(QPoint(left, top)), QSize(width, metrics.height()));
    }
    int offsetAtPoint(const QPoint &point) const override
    {
        return field()->cursorPositionAt(field()->mapFromGlobal(point));
    }
    void scrollToSubstring(int, int) override {}
    // The whole text is one run with no attributes of its own.
    QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = 0;
        *endOffset = characterCount();
        return QString();
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                         int *endOffset) const override
    {
        if (offset == -2)
            offset = cursorPosition();
        const bool wholeLine = boundaryType == QAccessible::LineBoundary || boundaryType == QAccessible::NoBoundary;
        if (characterCount() == 0 || (offset >= characterCount() && !wholeLine)) {
            *startOffset = *endOffset = characterCount();
            return QString();
        }
        return QAccessibleTextInterface::textAtOffset(offset, boundaryType, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                            int *endOffset) const override
    {
        if (offset == -2)
            offset = cursorPosition();
        if (offset >= characterCount()) {
            *startOffset = *endOffset = characterCount();
            return QString();
        }
        return QAccessibleTextInterface::textAfterOffset(offset, boundaryType, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int *startOffset,
                             int *endOffset) const override
    {
        if (offset == -2)
            offset = cursorPosition();
        return QAccessibleTextInterface::textBeforeOffset(offset, boundaryType, startOffset, endOffset);
    }

    // Editable text: through the field, so its own rules and signals apply.
    void deleteText(int startOffset, int endOffset) override { replaceText(startOffset, endOffset, QString()); }
    void insertText(int offset, const QString &text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString &text) override
    {
        if (field()->isReadOnly())
            return;
        field()->setSelection(startOffset, endOffset - startOffset);
        field()->insert(text);
    }

private:
    QLineEdit *field() const { return static_cast<QLineEdit *>(widget()); }
};

QAccessibleInterface *benchAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PistonKnob"))
        return new KnobAccessible(static_cast<PistonKnob *>(object));
    if (className == QLatin1String("GeneratorSwitch"))
        return new GeneratorSwitchAccessible(static_cast<GeneratorSwitch *>(object));
    if (className == QLatin1String("AnswerField"))
        return new AnswerFieldAccessible(static_cast<QLineEdit *>(object));
    return nullptr;
}

} // namespace

void installBenchAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(benchAccessibleFactory);
        return true;
    }();
    (void)installed;
}
