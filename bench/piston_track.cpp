// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/piston_track.h"

#include "lab/experiment_rules.h"
#include "readouts/ruler.h"

#include <QAccessible>
#include <cstdlib>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

PistonKnob::PistonKnob(QWidget *bench) : PictureControl(bench, kKnobLeftMin, kKnobTop, 16, 16)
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
    held_ = true;
    grabX_ = event->position().toPoint().x();
}

void PistonKnob::mouseMoveEvent(QMouseEvent *event)
{
    const int left = x();
    if (!held_ || left < kKnobLeftMin || left > kKnobLeftMax)
        return;
    moveTo(clampKnobLeft(left + event->position().toPoint().x() - grabX_));
}

void PistonKnob::mouseReleaseEvent(QMouseEvent *)
{
    // Qt grabs the mouse for any button held on the knob, so the release
    // arrives here wherever the pointer is and no drag is left stuck.
    held_ = false;
}

PistonTrack::PistonTrack(QWidget *bench) : QObject(bench)
{
    // Created in drawing order: the piston over the tube, the ruler over both.
    auto *tube = new PictureControl(bench, 200, 336, 650, 79);
    tube->loadSvg(QStringLiteral(":/wavelength-lab/tube.svg"));
    piston_ = new PictureControl(bench, kKnobLeftMin - kPistonOffset, kPistonTop, 36, 79);
    piston_->loadSvg(QStringLiteral(":/wavelength-lab/piston.svg"));
    QLabel *pistonCaption = fittedLabel(bench, 222, 440, QStringLiteral("Смещение поршня"), arialFont(16, true, true));
    auto *knobGroove = new BevelControl(bench, 216, 428, 625, 5);
    rulerPicture_ = new PictureControl(bench, 255, 374, kRulerWidth, kRulerHeight);
    knob_ = new PistonKnob(bench);

    tube->setObjectName(QStringLiteral("Img_trub"));
    piston_->setObjectName(QStringLiteral("Img_por"));
    pistonCaption->setObjectName(QStringLiteral("Label7"));
    knobGroove->setObjectName(QStringLiteral("Bevel1"));
    rulerPicture_->setObjectName(QStringLiteral("Img_linej"));

    tube->setAccessibleName(QStringLiteral("Стеклянная трубка"));
    piston_->setAccessibleName(QStringLiteral("Поршень"));
    rulerPicture_->setAccessibleName(QStringLiteral("Шкала в сантиметрах"));
    knob_->setAccessibleName(QStringLiteral("Ручка поршня"));

    connect(knob_, &PistonKnob::moved, this, &PistonTrack::followKnob);
}

std::int32_t PistonTrack::knobLeft() const
{
    return knob_->x();
}

QList<QWidget *> PistonTrack::tabOrder() const
{
    return {knob_};
}

void PistonTrack::followKnob(std::int32_t left)
{
    piston_->move(left - kPistonOffset, kPistonTop);
    emit pistonMoved(left);
}

void PistonTrack::drawRuler()
{
    if (!rulerPicture_->hasPicture())
        rulerPicture_->setPicture(QPixmap::fromImage(renderRulerImage(rulerPicture_->devicePixelRatioF())));
}

void PistonTrack::returnToStart()
{
    knob_->move(kKnobLeftMin, kKnobTop);
    piston_->move(kKnobLeftMin - kPistonOffset, kPistonTop);
}
