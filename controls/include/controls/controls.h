// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QColor>
#include <QGroupBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

class QLabel;

// A picture shown at its own size; where it is transparent, whatever lies
// behind it shows through.
class PictureControl : public QWidget {
    Q_OBJECT
public:
    PictureControl(QWidget *parent, int left, int top, int width, int height);

    // Renders the SVG resource at the control's size times the device pixel ratio.
    void loadSvg(const QString &resourcePath);
    void setPicture(const QPixmap &picture);
    void setPicture(const QImage &picture);
    bool hasPicture() const { return !picture_.isNull(); }
    const QPixmap &picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap picture_;
};

// A rectangle outlined with a pen and filled with a brush.
class ShapeControl : public QWidget {
    Q_OBJECT
public:
    ShapeControl(QWidget *parent, int left, int top, int width, int height, QColor pen, int penWidth, QColor fill);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor pen_;
    int penWidth_;
    QColor fill_;
};

// A sunken box: shadow on top and left, highlight on bottom and right, inside not filled.
class BevelControl : public QWidget {
    Q_OBJECT
public:
    BevelControl(QWidget *parent, int left, int top, int width, int height);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// A panel with an optional raised one-pixel edge.
class PageControl : public QWidget {
    Q_OBJECT
public:
    PageControl(QWidget *parent, bool raisedEdge);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool raisedEdge_;
};

// A caption-less group box: a thin frame over the page's own background.
class FrameBox : public QGroupBox {
    Q_OBJECT
public:
    FrameBox(QWidget *parent, int left, int top, int width, int height);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// An SVG resource at size x device pixel ratio, tagged with that ratio: the
// build's rendering where there is one (resources/CMakeLists.txt lists the
// sizes; ratios 1 and 2), else rendered now. Both give the same pixels.
QPixmap renderSvg(const QString &resourcePath, QSize size, qreal devicePixelRatio);

// Every text of the window is Arial at a pixel height.
QFont arialFont(int pixelSize, bool bold = false, bool italic = false);
void setTextColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour);

// A label in a fixed box, clipping or aligning its text inside it.
QLabel *fixedLabel(QWidget *parent, int left, int top, int width, int height, const QString &text, const QFont &font,
                   Qt::Alignment alignment);
// A label that takes the size of its text. It measures the text when it is
// first shown, so a label on a page still hidden loads no font at start.
class FittedLabel : public QLabel {
    Q_OBJECT
public:
    FittedLabel(const QString &text, QWidget *parent);

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool fitted_ = false;
};
QLabel *fittedLabel(QWidget *parent, int left, int top, const QString &text, const QFont &font);
// A push button that Enter presses as well as Space: students come from
// Windows, where it does. It never acts as the dialog default.
class LabButton : public QPushButton {
    Q_OBJECT
public:
    LabButton(const QString &caption, QWidget *parent);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
QPushButton *pushButton(QWidget *parent, int left, int top, int width, int height, const QString &caption,
                        const QFont &font);

// A short message to the student, as the lab shows them all: no icon, the
// program's name as the title, Ok; it waits for the answer.
void showMessage(const QString &text);
