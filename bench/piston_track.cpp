#include "bench/piston_track.h"

#include "lab/experiment_rules.h"
#include "lab/experiment_state.h"
#include "readouts/ruler.h"

#include <QAccessible>
#include <cstdlib>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

PistonKnob::PistonKnob(QWidget *bench, ExperimentState &state)
    : PictureControl(bench, kKnobLeftMin, kKnobTop, 16, 16), state_(state)
{
    setObjectName(QStringLiteral("Img_polz"));
    loadSvg(QStringLiteral(":/wavelength-lab/knob.svg"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

std::int32_t PistonKnob::keyTarget(int key, std::int32_t left)
{
    switch (key) {
    case Qt::Key_Left:
        return clampKnobLeft(left - 1);
    case Qt::Key_Right:
        return clampKnobLeft(left + 1);
    case Qt::Key_PageDown:
        return clampKnobLeft(left - 10);
    case Qt::Key_PageUp:
        return clampKnobLeft(left + 10);
    case Qt::Key_Home:
        return kKnobLeftMin;
    case Qt::Key_End:
        return kKnobLeftMax;
    default:
        return -1;
    }
}

std::int32_t PistonKnob::rulerMillimetres(std::int32_t left)
{
    // The piston's centre line, left + 8, against the ruler's 0 mark at bench column 260.
    return left + 8 - 260;
}

QString PistonKnob::rulerReading(std::int32_t left)
{
    const std::int32_t millimetres = rulerMillimetres(left);
    const QString sign = millimetres < 0 ? QStringLiteral("−") : QString();
    return sign + QStringLiteral("%1,%2 см").arg(std::abs(millimetres) / 10).arg(std::abs(millimetres) % 10);
}

void PistonKnob::keyPressEvent(QKeyEvent *event)
{
    const std::int32_t target = keyTarget(event->key(), x());
    if (target < 0 || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        PictureControl::keyPressEvent(event);
        return;
    }
    moveTo(target);
}

void PistonKnob::paintEvent(QPaintEvent *event)
{
    PictureControl::paintEvent(event);
    if (!hasFocus())
        return;
    // Drawn only with the focus, so the bench looks as ever without it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
}

void PistonKnob::moveTo(std::int32_t left)
{
    move(left, kKnobTop);
    emit moved(left);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, rulerMillimetres(left) / 10.0);
        QAccessible::updateAccessibility(&event);
    }
}

void PistonKnob::mousePressEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    grab(event->button(), at.x(), at.y());
}

void PistonKnob::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    dragTo(at.x(), at.y());
}

void PistonKnob::mouseReleaseEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    letGo(event->button(), at.x(), at.y());
}

void PistonKnob::grab(Qt::MouseButton, int x, int)
{
    state_.dragging = true;
    state_.grabX = x;
}

void PistonKnob::letGo(Qt::MouseButton, int, int)
{
    // Qt grabs the mouse for any button held on the knob, so the release
    // arrives here wherever the pointer is and no drag is left stuck.
    state_.dragging = false;
}

void PistonKnob::dragTo(int x, int)
{
    const int left = this->x();
    if (!state_.dragging || left < kKnobLeftMin || left > kKnobLeftMax)
        return;
    moveTo(clampKnobLeft(left + x - state_.grabX));
}

PistonTrack::PistonTrack(QWidget *bench, ExperimentState &state) : QObject(bench)
{
    // Created in drawing order: the piston over the tube, the ruler over both.
    tube = new PictureControl(bench, 200, 336, 650, 79);
    tube->loadSvg(QStringLiteral(":/wavelength-lab/tube.svg"));
    piston = new PictureControl(bench, kKnobLeftMin - kPistonOffset, kPistonTop, 36, 79);
    piston->loadSvg(QStringLiteral(":/wavelength-lab/piston.svg"));
    pistonCaption = fittedLabel(bench, 222, 440, QStringLiteral("Смещение поршня"), arialFont(16, true, true));
    knobGroove = new BevelControl(bench, 216, 428, 625, 5);
    rulerPicture = new PictureControl(bench, 255, 374, kRulerWidth, kRulerHeight);
    knob = new PistonKnob(bench, state);

    tube->setObjectName(QStringLiteral("Img_trub"));
    piston->setObjectName(QStringLiteral("Img_por"));
    pistonCaption->setObjectName(QStringLiteral("Label7"));
    knobGroove->setObjectName(QStringLiteral("Bevel1"));
    rulerPicture->setObjectName(QStringLiteral("Img_linej"));

    tube->setAccessibleName(QStringLiteral("Стеклянная трубка"));
    piston->setAccessibleName(QStringLiteral("Поршень"));
    rulerPicture->setAccessibleName(QStringLiteral("Шкала в сантиметрах"));
    knob->setAccessibleName(QStringLiteral("Ручка поршня"));

    connect(knob, &PistonKnob::moved, this, &PistonTrack::followKnob);
}

void PistonTrack::followKnob(std::int32_t left)
{
    piston->move(left - kPistonOffset, kPistonTop);
    emit pistonMoved(left);
}

void PistonTrack::drawRuler()
{
    if (!rulerPicture->hasPicture())
        rulerPicture->setPicture(QPixmap::fromImage(renderRulerImage(rulerPicture->devicePixelRatioF())));
}

void PistonTrack::returnToStart()
{
    knob->move(kKnobLeftMin, kKnobTop);
    piston->move(kKnobLeftMin - kPistonOffset, kPistonTop);
}
