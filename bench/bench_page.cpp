/*
 * Builds the experiment page of TForm1: the bench in GroupBox3 and the answer fields with their
 * buttons in GroupBox4. Small helpers place the controls at fixed pixel positions, and the form's
 * members keep them. The order of creation matters, since siblings made later are drawn on top.
 * The last step routes clicks, the knob's mouse events and the fields' events to the form. P3 and
 * Experiment must be ready before buildBenchPage runs.
 */
#include "app/mainUnit.h"

#include "app/controls.h"
#include "bench/bench_rules.h"
#include "bench/experiment_state.h"
#include "bench/ruler.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QColor kGreen(0, 128, 0);
const QColor kGray(128, 128, 128);

QFont benchFont(int pixelSize, bool bold, bool italic)
{
    QFont font(QStringLiteral("Arial"));
    // A size in pixels, because the boxes around the text are laid out in pixels; a size in points
    // would vary with the screen's resolution.
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

void setTextColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    // Changing a copy of the widget's palette leaves its other roles as they were. Labels draw
    // their text with WindowText and line edits with Text, hence the role argument.
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

// A label in a fixed box, clipping or aligning its text inside it.
QLabel *fixedLabel(QWidget *parent, int left, int top, int width, int height, const QString &text,
                   const QFont &font, Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(left, top, width, height);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

// A label that takes the size of its text.
QLabel *fittedLabel(QWidget *parent, int left, int top, const QString &text, const QFont &font)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    label->move(left, top);
    // Must follow setFont: the size is worked out from the font in force at this call.
    label->adjustSize();
    return label;
}

ShapeControl *wire(QWidget *parent, int left, int top, int width, int height)
{
    return new ShapeControl(parent, left, top, width, height, kGray, 2, Qt::white);
}

QPushButton *button(QWidget *parent, int left, int top, int width, int height, const QString &caption,
                    const QFont &font)
{
    auto *result = new QPushButton(caption, parent);
    result->setGeometry(left, top, width, height);
    result->setFont(font);
    // In a QDialog, Qt makes push buttons auto-default, and Enter could then press one.
    result->setAutoDefault(false);
    return result;
}

QLineEdit *answerField(QWidget *parent, int left, int top, const QFont &font)
{
    auto *field = new QLineEdit(QStringLiteral("0"), parent);
    field->setGeometry(left, top, 49, 26);
    field->setFont(font);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return field;
}
} // namespace

void TForm1::buildBenchPage()
{
    const QFont readoutFont = benchFont(16, true, true);

    GroupBox3 = new FrameBox(P3, 8, 8, 976, 490);
    GroupBox4 = new FrameBox(P3, 16, 504, 977, 105);

    // Created in drawing order: a later control lies over an earlier one.
    QWidget *bench = GroupBox3;
    Img_gen = new PictureControl(bench, 40, 8, 350, 190);
    Img_gen->loadSvg(QStringLiteral(":/wavelength-lab/generator.svg"));
    // No picture is loaded here. At 65 to 227 across and 45 to 155 down it falls within Img_gen,
    // and lies over it because it is made later.
    Img_graf = new PictureControl(bench, 65, 45, 162, 110);
    Img_din = new PictureControl(bench, 16, 304, 150, 150);
    Img_din->loadSvg(QStringLiteral(":/wavelength-lab/loudspeaker.svg"));
    Lbl_ton = fixedLabel(bench, 72, 45, 81, 18, QStringLiteral("500 Гц"), readoutFont, Qt::AlignLeft);
    setTextColour(Lbl_ton, QPalette::WindowText, Qt::white);
    Label3 = fixedLabel(bench, 88, 174, 81, 18, QStringLiteral("ЧАСТОТА"), benchFont(15, true, false),
                        Qt::AlignLeft);
    setTextColour(Label3, QPalette::WindowText, Qt::white);
    Img_trub = new PictureControl(bench, 200, 336, 650, 79);
    Img_trub->loadSvg(QStringLiteral(":/wavelength-lab/tube.svg"));
    // kPistonOffset is the distance from the piston's left edge to the knob's, so the two start
    // lined up, with the knob at kKnobLeftMin.
    Img_por = new PictureControl(bench, kKnobLeftMin - kPistonOffset, kPistonTop, 36, 79);
    Img_por->loadSvg(QStringLiteral(":/wavelength-lab/piston.svg"));
    Label7 = fittedLabel(bench, 222, 440, QStringLiteral("Смещение поршня"), readoutFont);
    Bevel1 = new BevelControl(bench, 216, 428, 625, 5);
    Img_linej = new PictureControl(bench, 255, 374, kRulerWidth, kRulerHeight);
    // Rendered at the window's pixel ratio, so the marks stay sharp on a scaled display.
    Img_linej->setPicture(QPixmap::fromImage(renderRulerImage(devicePixelRatioF())));
    Label8 = fittedLabel(bench, 686, 52, QStringLiteral("Не забудьте включить звук !!!"), readoutFont);
    setTextColour(Label8, QPalette::WindowText, kGreen);
    Img_ur = new PictureControl(bench, 257, 64, 105, 97);
    Img_polz = new PictureControl(bench, kKnobLeftMin, kKnobTop, 16, 16);
    Img_polz->loadSvg(QStringLiteral(":/wavelength-lab/knob.svg"));
    Img_polz->setCursor(Qt::PointingHandCursor);
    Lbl_lev = fixedLabel(bench, 256, 45, 105, 18, QString::number(Experiment.BaseLevel), readoutFont,
                         Qt::AlignHCenter);
    setTextColour(Lbl_lev, QPalette::WindowText, Qt::white);

    // Two lines built from straight strips: Shape5, Shape3 and Shape6 form the outer one, Shape4,
    // Shape2 and Shape7 the inner. The strips share their corners: Shape3 ends at 160 + 225 = 385,
    // as Shape6 does at 382 + 3. Both lines reach x = 42 at the top, just over the generator's
    // edge at 40, and x = 58 on the loudspeaker.
    Shape2 = wire(bench, 32, 176, 3, 200);
    Shape3 = wire(bench, 16, 160, 3, 225);
    Shape4 = wire(bench, 32, 176, 10, 3);
    Shape5 = wire(bench, 16, 160, 26, 3);
    Shape6 = wire(bench, 16, 382, 42, 3);
    Shape7 = wire(bench, 32, 373, 26, 3);
    Image3 = new PictureControl(bench, 864, 224, 67, 177);
    Image3->loadSvg(QStringLiteral(":/wavelength-lab/microphone.svg"));
    // These two verticals end at 224, the top of Image3: 160 + 64 and 176 + 48. The horizontals
    // start at 389, one pixel inside the generator's right edge at 390.
    Shape8 = wire(bench, 898, 160, 3, 64);
    Shape9 = wire(bench, 892, 176, 3, 48);
    Shape10 = wire(bench, 389, 160, 510, 3);
    Shape11 = wire(bench, 389, 176, 506, 3);

    // Made after the picture and Label3 so that the buttons lie on top: Label3's box ends at 169,
    // past Button12's left edge at 164.
    Button8 = button(bench, 257, 172, 50, 22, QStringLiteral("вкл"), readoutFont);
    Button9 = button(bench, 312, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    Button10 = button(bench, 342, 172, 25, 22, QStringLiteral(">>"), readoutFont);
    Button11 = button(bench, 60, 172, 25, 22, QStringLiteral("<<"), readoutFont);
    Button12 = button(bench, 164, 172, 25, 22, QStringLiteral(">>"), readoutFont);

    QWidget *answers = GroupBox4;
    Label13 = fittedLabel(answers, 6, 12, QStringLiteral("Позиция первого максимума"), readoutFont);
    Label5 = fittedLabel(answers, 317, 12, QStringLiteral("см"), readoutFont);
    Label6 = fittedLabel(answers, 317, 44, QStringLiteral("см"), readoutFont);
    Label12 = fittedLabel(answers, 422, 12, QStringLiteral("Длина звуковой волны"), readoutFont);
    Label14 = fittedLabel(answers, 422, 44, QStringLiteral("Проверка"), readoutFont);
    Label2 = fittedLabel(answers, 685, 12, QStringLiteral("см"), readoutFont);
    Label15 = fittedLabel(answers, 685, 44, QStringLiteral("см"), readoutFont);
    Label4 = fittedLabel(answers, 6, 44, QStringLiteral("Позиция второго максимума"), readoutFont);
    Button6 = button(answers, 720, 10, 120, 26, QStringLiteral("Проверить"), readoutFont);
    Button7 = button(answers, 720, 42, 120, 26, QStringLiteral("Сброс"), readoutFont);
    Ed_a = answerField(answers, 256, 7, readoutFont);
    Ed_b = answerField(answers, 256, 39, readoutFont);
    Ed_v = answerField(answers, 624, 7, readoutFont);
    Ed_o = answerField(answers, 624, 39, readoutFont);
    setTextColour(Ed_o, QPalette::Text, kGreen);

    // The lambdas drop the bool that clicked sends; with this as context, the connections end with
    // the form.
    connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
    connect(Button9, &QPushButton::clicked, this, [this] { Button9Click(); });
    connect(Button10, &QPushButton::clicked, this, [this] { Button10Click(); });
    connect(Button11, &QPushButton::clicked, this, [this] { Button11Click(); });
    connect(Button12, &QPushButton::clicked, this, [this] { Button12Click(); });
    connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
    connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
    // These are plain callbacks, not connections: Qt does not unhook them when the form is
    // destroyed, so they must not be called after that.
    Img_polz->onMouseDown = [this](Qt::MouseButton b, int x, int y) { Img_polzMouseDown(b, x, y); };
    Img_polz->onMouseMove = [this](Qt::MouseButton, int x, int y) { Img_polzMouseMove(x, y); };
    Img_polz->onMouseUp = [this](Qt::MouseButton b, int x, int y) { Img_polzMouseUp(b, x, y); };
    // The form's eventFilter sees the fields' events before the fields do.
    for (QLineEdit *field : {Ed_a, Ed_b, Ed_v, Ed_o})
        field->installEventFilter(this);

}
