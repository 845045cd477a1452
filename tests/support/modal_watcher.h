// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <QTimer>

// Answers message boxes as they appear, recording what they showed.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(Qt::Key answer = Qt::Key_Return) : answer_(answer)
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box == lastBox_)
                return;
            lastBox_ = box;
            texts << box->text();
            titles << box->windowTitle();
            icons << box->icon();
            buttonCounts << box->buttons().size();
            QTest::keyClick(box, answer_);
        });
        timer_.start();
    }

    QStringList texts;
    QStringList titles;
    QList<QMessageBox::Icon> icons;
    QList<qsizetype> buttonCounts;

private:
    Qt::Key answer_;
    QTimer timer_;
    QPointer<QMessageBox> lastBox_; // a later box may reuse the address of an earlier one
};
