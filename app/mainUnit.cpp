#include "app/mainUnit.h"

#include "app/controls.h"
#include "bench/experiment_state.h"
#include "bench/bench_rules.h"
#include "platform/calculator.h"
#include "platform/random.h"

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
QFont arial(int pixelSize, bool bold = false, bool italic = false)
{
    QFont font(QStringLiteral("Arial"));
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

QPushButton *bottomButton(QWidget *parent, int left, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setGeometry(left, 632, 120, 25);
    button->setFont(arial(16));
    return button;
}
} // namespace

TForm1::TForm1(PlatformServices services) : QWidget(nullptr), services_(services)
{
    Q_INIT_RESOURCE(wavelength_pictures);
    setObjectName(QStringLiteral("Form1"));
    buildWindow();
    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::buildWindow()
{
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(992, 669);
    setWindowTitle(QStringLiteral("  Определение длины звуковой волны  (виртуальная лабораторная работа по физике)"));
    setWindowIcon(QIcon(QStringLiteral(":/wavelength-lab/icon.svg")));
    setWindowOpacity(1.0);

    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont defaultFont;
    defaultFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial")});
    defaultFont.setPixelSize(11);
    setFont(defaultFont);

    P1 = new PageControl(this, false);
    P1->setObjectName(QStringLiteral("P1"));
    P2 = new PageControl(this, false);
    P2->setObjectName(QStringLiteral("P2"));
    P3 = new PageControl(this, true);
    P3->setObjectName(QStringLiteral("P3"));
    for (PageControl *page : {P1, P2, P3})
        page->setGeometry(0, 0, 992, 617);

    buildTitlePage();
    buildInstructionsPage();
    buildBenchPage();

    Button4 = bottomButton(this, 5, QStringLiteral("Заставка"));
    Button1 = bottomButton(this, 141, QStringLiteral("Ход работы"));
    Button2 = bottomButton(this, 277, QStringLiteral("Эксперимент"));
    Button3 = bottomButton(this, 413, QStringLiteral("Калькулятор"));
    Button5 = bottomButton(this, 840, QStringLiteral("Закрыть"));
    connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
    connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
    connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });

    // The bottom row first; the pages take no focus of their own, so the
    // bench's buttons follow, then the answer panel's buttons and fields.
    QWidget *order[] = {Button1, Button2, Button3,  Button4,  Button5,  Button8, Button9, Button10,
                        Button11, Button12, Button6, Button7, Ed_a, Ed_b, Ed_v, Ed_o};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(order[i], order[i + 1]);
    nameControlsForScreenReaders();
}

void TForm1::FormCreate()
{
    RandomizeFromClock();
    P1->show();
    P2->hide();
    P3->hide();
    Lbl_ton->setText(frequencyText(Experiment.Frequency));
    const ScreenSize current = services_.display.currentSize();
    SavedScreenWidth = current.width;
    SavedScreenHeight = current.height;
    SetScreenResolution(1024, 768);
}

void TForm1::FormDestroy()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    // The worker must be gone before the display changes back.
    ToneThread.reset();
    SetScreenResolution(SavedScreenWidth, SavedScreenHeight);
}

void TForm1::SetScreenResolution(std::uint16_t width, std::uint16_t height)
{
    services_.display.setResolution(width, height);
}

void TForm1::showCentred()
{
    // Centre on the screen as the mode switch left it; Qt's own idea of the
    // screen may not have caught up with the switch yet.
    const ScreenSize now = services_.display.currentSize();
    if (now.width != 0 && now.height != 0)
        move((now.width - width()) / 2, (now.height - height()) / 2);
    show();
}

void TForm1::showPage(PageControl *page)
{
    // Every press sets all three explicitly; the experiment's state is left alone.
    P1->setVisible(page == P1);
    P2->setVisible(page == P2);
    P3->setVisible(page == P3);
}

void TForm1::Button4Click()
{
    showPage(P1);
    RandomizeFromClock();
}

void TForm1::Button1Click()
{
    showPage(P2);
}

void TForm1::Button2Click()
{
    showPage(P3);
}

void TForm1::Button3Click()
{
    services_.calculator.launch();
}

void TForm1::Button5Click()
{
    close();
}
