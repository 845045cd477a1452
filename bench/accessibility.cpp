#include "bench/accessibility.h"

#include "bench/generator_panel.h"
#include "bench/piston_track.h"
#include "lab/bench_rules.h"

#include <QAccessibleWidget>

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

// The on/off button as a toggle that is checked while the generator is on.
class GeneratorSwitchAccessible : public QAccessibleWidget {
public:
    explicit GeneratorSwitchAccessible(GeneratorSwitch *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override
    {
        QAccessible::State result = QAccessibleWidget::state();
        result.checkable = true;
        result.checked = static_cast<GeneratorSwitch *>(widget())->isOn();
        return result;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString &action) override
    {
        if (action == pressAction() || action == toggleAction())
            static_cast<GeneratorSwitch *>(widget())->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *benchAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("PistonKnob"))
        return new PistonKnobAccessible(static_cast<PistonKnob *>(object));
    if (className == QLatin1String("GeneratorSwitch"))
        return new GeneratorSwitchAccessible(static_cast<GeneratorSwitch *>(object));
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
