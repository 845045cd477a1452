// SPDX-License-Identifier: GPL-3.0-or-later
#include "controls/controls.h"

#include "resources/pictures.h"
#include "resources/svg_image.h"

#include <QLabel>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>

namespace {
// A one-pixel edge inside rect: raised with the light colour first, sunken
// with the shadow first.
void drawEdge(QPainter &painter, const QRect &rect, const QColor &topLeft, const QColor &bottomRight)
{
    painter.setPen(topLeft);
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topLeft(), rect.bottomLeft());
    painter.setPen(bottomRight);
    painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
}
} // namespace

QPixmap renderSvg(const QString &resourcePath, QSize size, qreal devicePixelRatio)
{
    registerPictures();
    // Opaque detection would convert an opaque picture, that is copy it.
    if (const QImage built = prerenderedPicture(resourcePath, size, devicePixelRatio); !built.isNull())
        return QPixmap::fromImage(built, Qt::NoOpaqueDetection);
    // Moved, so that the pixmap takes the pixels over instead of copying them.
    QPixmap pixmap = QPixmap::fromImage(renderSvgImage(resourcePath, size, devicePixelRatio));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

PictureControl::PictureControl(QWidget *parent, int left, int top, int width, int height) : QWidget(parent)
{
    setGeometry(left, top, width, height);
}

void PictureControl::loadSvg(const QString &resourcePath)
{
    picture_ = renderSvg(resourcePath, size(), devicePixelRatioF());
    update();
}

void PictureControl::setPicture(const QPixmap &picture)
{
    picture_ = picture;
    update();
}

void PictureControl::setPicture(const QImage &picture)
{
    setPicture(QPixmap::fromImage(picture));
}

void PictureControl::paintEvent(QPaintEvent *)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture_);
}

ShapeControl::ShapeControl(QWidget *parent, int left, int top, int width, int height, QColor pen, int penWidth,
                           QColor fill)
    : QWidget(parent), pen_(pen), penWidth_(penWidth), fill_(fill)
{
    setGeometry(left, top, width, height);
}

void ShapeControl::paintEvent(QPaintEvent *)
{
    // The pen lies inside the rectangle; a shape thinner than two pens is all pen.
    QPainter painter(this);
    const QRect all = rect();
    painter.fillRect(all, pen_);
    const QRect inside = all.adjusted(penWidth_, penWidth_, -penWidth_, -penWidth_);
    if (inside.isValid())
        painter.fillRect(inside, fill_);
}

BevelControl::BevelControl(QWidget *parent, int left, int top, int width, int height) : QWidget(parent)
{
    setGeometry(left, top, width, height);
}

void BevelControl::paintEvent(QPaintEvent *)
{
    // Sunken: the shadow on the top and left edges.
    QPainter painter(this);
    drawEdge(painter, rect(), palette().color(QPalette::Dark), palette().color(QPalette::Light));
}

PageControl::PageControl(QWidget *parent, bool raisedEdge) : QWidget(parent), raisedEdge_(raisedEdge) {}

void PageControl::paintEvent(QPaintEvent *)
{
    if (!raisedEdge_)
        return;
    QPainter painter(this);
    drawEdge(painter, rect(), palette().color(QPalette::Light), palette().color(QPalette::Dark));
}

FrameBox::FrameBox(QWidget *parent, int left, int top, int width, int height) : QGroupBox(parent)
{
    setGeometry(left, top, width, height);
}

void FrameBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
}

QFont arialFont(int pixelSize, bool bold, bool italic)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

void setTextColour(QWidget *widget, QPalette::ColorRole role, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(role, colour);
    widget->setPalette(palette);
}

QLabel *fixedLabel(QWidget *parent, int left, int top, int width, int height, const QString &text, const QFont &font,
                   Qt::Alignment alignment)
{
    auto *label = new QLabel(text, parent);
    label->setGeometry(left, top, width, height);
    label->setFont(font);
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

FittedLabel::FittedLabel(const QString &text, QWidget *parent) : QLabel(text, parent) {}

void FittedLabel::showEvent(QShowEvent *event)
{
    if (!fitted_) {
        fitted_ = true;
        adjustSize();
    }
    QLabel::showEvent(event);
}

QLabel *fittedLabel(QWidget *parent, int left, int top, const QString &text, const QFont &font)
{
    auto *label = new FittedLabel(text, parent);
    label->setFont(font);
    label->move(left, top);
    // Visible at once: measured now, as a window being built shows it.
    if (parent->isVisible())
        label->adjustSize();
    return label;
}

QPushButton *pushButton(QWidget *parent, int left, int top, int width, int height, const QString &caption,
                        const QFont &font)
{
    auto *button = new LabButton(caption, parent);
    button->setGeometry(left, top, width, height);
    button->setFont(font);
    return button;
}

LabButton::LabButton(const QString &caption, QWidget *parent) : QPushButton(caption, parent)
{
    setAutoDefault(false);
}

void LabButton::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void showMessage(const QString &text)
{
    // No parent: the box is centred on the screen, not on the window.
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    // In the lab's own face, at the desktop's size: where only the Liberation
    // fonts are installed, the desktop's default face is the monospaced one.
    QFont font = box.font();
    font.setFamilies({QStringLiteral("Arial")});
    box.setFont(font);
    box.exec();
}
