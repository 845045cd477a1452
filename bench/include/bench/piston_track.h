// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "controls/controls.h"

#include <QList>
#include <cstdint>

class QLabel;

// The round knob under the tube. It owns its drag: a press grabs it, a move
// while held shifts it by the pointer's offset from where it was grabbed,
// limited to its track, and every move it makes is announced. It is also a
// slider for the keyboard and for screen readers.
class PistonKnob : public PictureControl {
    Q_OBJECT
public:
    explicit PistonKnob(QWidget *bench);

    // Grabbed and not yet let go: a move of the pointer drags it.
    bool isHeld() const { return held_; }

    // Where a key puts the knob's left edge from left, or -1 for a key the knob doesn't take.
    static std::int32_t keyTarget(int key, std::int32_t left);
    // The piston's position as read on the ruler, in millimetres from its 0 mark.
    static std::int32_t rulerMillimetres(std::int32_t left);
    // The same as the student reads it: "3,8 см".
    static QString rulerReading(std::int32_t left);

signals:
    // The knob's left edge, in bench pixels, after it moved.
    void moved(std::int32_t left);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    // A key takes the path a drag to the same place takes.
    void moveTo(std::int32_t left);

    bool held_ = false;
    // Where on the knob the pointer took it, in the knob's own pixels.
    int grabX_ = 0;
};

// The tube, the piston in it, the ruler and the knob's track: the piston
// picture follows the knob.
class PistonTrack : public QObject {
    Q_OBJECT
public:
    explicit PistonTrack(QWidget *bench);

    // The knob's left edge, in bench pixels.
    std::int32_t knobLeft() const;
    // The track's one control, the knob, for the page's Tab order.
    QList<QWidget *> tabOrder() const;

    // Knob and piston back at the start, without any of a move's consequences.
    void returnToStart();
    // The ruler's picture, drawn when the bench is first shown: start-up
    // need not wait for a page the student hasn't opened.
    void drawRuler();

signals:
    // The knob and the piston have moved; left is the knob's left edge.
    void pistonMoved(std::int32_t left);

private:
    void followKnob(std::int32_t left);

    PictureControl *piston_ = nullptr;
    PictureControl *rulerPicture_ = nullptr;
    PistonKnob *knob_ = nullptr;
};
