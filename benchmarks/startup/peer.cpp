// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QLabel>
#include <QWidget>

// The yardstick: the smallest Qt window of the lab's size and title that
// shows text.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(992, 669);
    window.setWindowTitle(
        QStringLiteral("  Определение длины звуковой волны  (виртуальная лабораторная работа по физике)"));
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(21);
    auto *label = new QLabel(QStringLiteral("Лабораторная работа"), &window);
    label->setFont(font);
    label->move(144, 16);
    window.show();
    return application.exec();
}
