#include "bench/experiment_page.h"

#include "bench/accessibility.h"
#include "bench/answer_panel.h"
#include "bench/bench_voice.h"
#include "bench/generator_panel.h"
#include "bench/piston_track.h"
#include "lab/laboratory.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QColor kGreen(0, 128, 0);
const QColor kGray(128, 128, 128);

ShapeControl *wire(QWidget *bench, const char *name, int left, int top, int width, int height)
{
    auto *shape = new ShapeControl(bench, left, top, width, height, kGray, 2, Qt::white);
    shape->setObjectName(QString::fromLatin1(name));
    return shape;
}
} // namespace

ExperimentPage::ExperimentPage(QWidget *window, Laboratory &lab) : PageControl(window, true)
{
    installBenchAccessibility();
    setObjectName(QStringLiteral("P3"));
    setAccessibleName(QStringLiteral("Эксперимент"));
    setGeometry(0, 0, 992, 617);
    GroupBox3 = new FrameBox(this, 8, 8, 976, 490);
    GroupBox3->setObjectName(QStringLiteral("GroupBox3"));
    GroupBox4 = new AnswerPanel(this, lab.Experiment);

    // Later controls lie over earlier ones. Only the wires overlap another
    // part: they run over the generator's edge and the loudspeaker.
    QWidget *bench = GroupBox3;
    generator = new GeneratorPanel(bench, lab);
    Img_din = new PictureControl(bench, 16, 304, 150, 150);
    Img_din->loadSvg(QStringLiteral(":/wavelength-lab/loudspeaker.svg"));
    Img_din->setObjectName(QStringLiteral("Img_din"));
    Img_din->setAccessibleName(QStringLiteral("Громкоговоритель"));
    track = new PistonTrack(bench, lab.Experiment);
    Label8 = fittedLabel(bench, 686, 52, QStringLiteral("Не забудьте включить звук !!!"), arialFont(16, true, true));
    Label8->setObjectName(QStringLiteral("Label8"));
    setTextColour(Label8, QPalette::WindowText, kGreen);

    Shape2 = wire(bench, "Shape2", 32, 176, 3, 200);
    Shape3 = wire(bench, "Shape3", 16, 160, 3, 225);
    Shape4 = wire(bench, "Shape4", 32, 176, 10, 3);
    Shape5 = wire(bench, "Shape5", 16, 160, 26, 3);
    Shape6 = wire(bench, "Shape6", 16, 382, 42, 3);
    Shape7 = wire(bench, "Shape7", 32, 373, 26, 3);
    Image3 = new PictureControl(bench, 864, 224, 67, 177);
    Image3->loadSvg(QStringLiteral(":/wavelength-lab/microphone.svg"));
    Image3->setObjectName(QStringLiteral("Image3"));
    Image3->setAccessibleName(QStringLiteral("Микрофон"));
    Shape8 = wire(bench, "Shape8", 898, 160, 3, 64);
    Shape9 = wire(bench, "Shape9", 892, 176, 3, 48);
    Shape10 = wire(bench, "Shape10", 389, 160, 510, 3);
    Shape11 = wire(bench, "Shape11", 389, 176, 506, 3);

    // Buttons lie over every picture, label and shape of the bench.
    for (QWidget *button : std::initializer_list<QWidget *>{generator->Button8, generator->Button9, generator->Button10, generator->Button11,
                            generator->Button12})
        button->raise();

    // A knob move reaches the microphone's level through the piston.
    connect(track, &PistonTrack::pistonMoved, generator, &GeneratorPanel::pistonMovedTo);
    connect(GroupBox4, &AnswerPanel::pistonReturnRequested, track, &PistonTrack::returnToStart);
    voice = new BenchVoice(*this, lab);
}

void ExperimentPage::showEvent(QShowEvent *event)
{
    track->drawRuler();
    PageControl::showEvent(event);
}

QList<QWidget *> ExperimentPage::tabOrder() const
{
    // The knob follows the generator's buttons: the bench is worked first,
    // then the readings are written down.
    return {generator->Button8,  generator->Button9, generator->Button10, generator->Button11,
            generator->Button12, track->Img_polz,    GroupBox4->Button6,  GroupBox4->Button7,
            GroupBox4->Ed_a,     GroupBox4->Ed_b,    GroupBox4->Ed_v,     GroupBox4->Ed_o};
}

QWidget *ExperimentPage::firstControl() const
{
    return generator->Button8;
}
