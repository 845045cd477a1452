#include "app/mainUnit.h"

#include "app/controls.h"
#include "bench/bench_rules.h"
#include "bench/experiment_state.h"

#include <QLabel>

void TForm1::Img_polzMouseDown(Qt::MouseButton, int x, int)
{
    Experiment.Dragging = 1;
    Experiment.GrabX = x;
}

void TForm1::Img_polzMouseUp(Qt::MouseButton, int, int)
{
    // Qt grabs the mouse for any button held on the knob, so the release
    // arrives here wherever the pointer is and no drag is left stuck.
    Experiment.Dragging = 0;
}

void TForm1::Img_polzMouseMove(int x, int)
{
    const int left = Img_polz->x();
    if (Experiment.Dragging != 1 || left < kKnobLeftMin || left > kKnobLeftMax)
        return;
    const int newLeft = clampKnobLeft(left + x - Experiment.GrabX);
    Img_polz->move(newLeft, kKnobTop);
    Img_por->move(newLeft - kPistonOffset, kPistonTop);
    if (Experiment.GeneratorOn == 1) {
        const ZoneLevel found = zoneAndExtraLevel(newLeft, Experiment.FirstMax, Experiment.SecondMax);
        Experiment.Zone = found.zone;
        Experiment.ExtraLevel = found.extraLevel;
        Lbl_lev->setText(QString::number(Experiment.BaseLevel + Experiment.ExtraLevel));
    }
    Channel2.Amplitude.store(Experiment.BaseLevel + Experiment.ExtraLevel, std::memory_order_relaxed);
    urov();
}
