// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/modal_boxes.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QWidget>

QWidget *raiseWithItsModalBox(QWidget *window)
{
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    QWidget *modal = QApplication::activeModalWidget();
    if (!modal || modal == window)
        return window;
    modal->raise();
    return modal;
}

void closeModalWidgets()
{
    // Bounded, so a box that keeps opening another cannot hold the close.
    for (int attempt = 0; attempt < 64; ++attempt) {
        QPointer<QWidget> modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        if (auto *dialog = qobject_cast<QDialog *>(modal.data()))
            dialog->reject();
        if (modal && modal->isVisible())
            modal->hide();
    }
}
