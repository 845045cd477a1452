#include "app/mainUnit.h"

#include "app/controls.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

// A screen reader says what each control does; the visible texts stay as they are.
void TForm1::nameControlsForScreenReaders()
{
    const std::pair<QWidget *, const char *> names[] = {
        {P1, "Титульная страница"},
        {P2, "Ход работы"},
        {P3, "Эксперимент"},
        {Button4, "Показать титульную страницу"},
        {Button1, "Показать ход работы"},
        {Button2, "Показать эксперимент"},
        {Button3, "Запустить калькулятор"},
        {Button5, "Закрыть программу"},
        {Image1, "Определение длины звуковой волны"},
        {Image2, "Звуковые волны от движущегося источника"},
        {Img_gen, "Звуковой генератор"},
        {Img_graf, "Экран генератора: форма сигнала"},
        {Img_din, "Громкоговоритель"},
        {Lbl_ton, "Частота генератора"},
        {Img_trub, "Стеклянная трубка"},
        {Img_por, "Поршень"},
        {Img_linej, "Шкала в сантиметрах"},
        {Img_ur, "Экран генератора: уровень сигнала микрофона"},
        {Img_polz, "Ручка поршня"},
        {Lbl_lev, "Уровень сигнала микрофона"},
        {Image3, "Микрофон"},
        {Button8, "Включить или выключить генератор"},
        {Button9, "Уменьшить уровень сигнала"},
        {Button10, "Увеличить уровень сигнала"},
        {Button11, "Уменьшить частоту"},
        {Button12, "Увеличить частоту"},
        {Button6, "Проверить: показать контрольную длину волны"},
        {Button7, "Сброс: очистить поля и вернуть поршень в начало"},
        {Ed_a, "Позиция первого максимума, сантиметры"},
        {Ed_b, "Позиция второго максимума, сантиметры"},
        {Ed_v, "Длина звуковой волны, сантиметры"},
        {Ed_o, "Проверка: контрольная длина волны, сантиметры"},
    };
    for (const auto &[widget, name] : names)
        widget->setAccessibleName(QString::fromUtf8(name));
}
