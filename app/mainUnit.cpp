#include "app/mainUnit.h"

#include "app/title_pages.h"
#include "bench/bench_voice.h"
#include "bench/experiment_page.h"
#include "bench/generator_panel.h"
#include "controls/controls.h"
#include "platform/calculator.h"
#include "platform/speech.h"
#include "resources/pictures.h"

#include <QAccessibleWidget>
#include <QIcon>
#include <QPushButton>
#include <QShortcut>

namespace {
// Screen readers announce the window as a window, with its title, and a
// page by its name as the focus enters it: a plain widget would be a filler,
// which they pass over in silence.
QAccessibleInterface *windowAccessibleFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("TForm1"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    if (className == QLatin1String("PageControl"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping);
    return nullptr;
}

// Named by its caption, as the student sees it; what it does is its description.
QPushButton *bottomButton(QWidget *window, const char *name, int left, const QString &caption,
                          const char *description)
{
    QPushButton *button = pushButton(window, left, 632, 120, 25, caption, arialFont(16));
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleDescription(QString::fromUtf8(description));
    return button;
}
} // namespace

TForm1::TForm1(PlatformServices services) : QWidget(nullptr), services_(services), lab_(services.waveOut)
{
    registerPictures();
    static const bool accessibleWindow = (QAccessible::installFactory(windowAccessibleFactory), true);
    (void)accessibleWindow;
    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(992, 669);
    setWindowTitle(QStringLiteral("  Определение длины звуковой волны  (виртуальная лабораторная работа по физике)"));
    setWindowIcon(applicationIcon());
    setWindowOpacity(1.0);

    // The pages inherit the white ground and the default font.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    setAutoFillBackground(true);
    QFont defaultFont;
    defaultFont.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Arial")});
    defaultFont.setPixelSize(11);
    setFont(defaultFont);

    P1 = new TitlePage(this);
    P2 = new InstructionsPage(this);
    P3 = new ExperimentPage(this, lab_);

    Button4 = bottomButton(this, "Button4", 5, QStringLiteral("Заставка"), "Показать титульную страницу");
    Button1 = bottomButton(this, "Button1", 141, QStringLiteral("Ход работы"), "Показать ход работы");
    Button2 = bottomButton(this, "Button2", 277, QStringLiteral("Эксперимент"), "Показать эксперимент");
    Button3 = bottomButton(this, "Button3", 413, QStringLiteral("Калькулятор"), "Запустить калькулятор");
    Button5 = bottomButton(this, "Button5", 840, QStringLiteral("Закрыть"), "Закрыть программу");
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);

    // The bottom row first; the pages take no focus of their own, so the
    // experiment page's controls follow.
    QList<QWidget *> order{Button1, Button2, Button3, Button4, Button5, P2->Label9, P2->Label10};
    order += P3->tabOrder();
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Keys a screen-reader user needs anywhere in the window; Orca leaves F-keys alone.
    connect(new QShortcut(Qt::Key_F2, this), &QShortcut::activated, this, [this] { P3->voice->sayReadouts(); });
    connect(new QShortcut(Qt::Key_F3, this), &QShortcut::activated, this, &TForm1::toggleVoicing);

    FormCreate();
}

TForm1::~TForm1()
{
    FormDestroy();
    // The experiment page works on the lab and speaks through speech_; it goes first.
    delete P3;
    P3 = nullptr;
}

void TForm1::FormCreate()
{
    lab_.Random.RandomizeFromClock();
    P1->show();
    P2->hide();
    P3->hide();
    P3->generator->showFrequency();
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
    lab_.releaseTone();
    SetScreenResolution(SavedScreenWidth, SavedScreenHeight);
}

void TForm1::screenReaderChanged(bool running)
{
    if (!voicingChosenByHand_)
        setVoicing(running);
}

void TForm1::toggleVoicing()
{
    voicingChosenByHand_ = true;
    const bool on = !P3->voice->isEnabled();
    if (!on)
        P3->voice->sayVoicingChanged(false);
    setVoicing(on);
    if (on && P3->voice->isEnabled())
        P3->voice->sayVoicingChanged(true);
}

void TForm1::setVoicing(bool on)
{
    // The speech module is loaded only once there is something to say, so
    // a start without a screen reader loads none of it.
    if (on && !speech_ && services_.loadSpeech) {
        speech_ = services_.loadSpeech();
        P3->voice->setSpeech(speech_.get());
    }
    P3->voice->setEnabled(on);
}

void TForm1::SetScreenResolution(std::uint16_t width, std::uint16_t height)
{
    services_.display.setResolution(width, height);
}

void TForm1::showCentred()
{
    // Centre on the primary output as the mode switch left it; Qt's own idea
    // of the screen may not have caught up with the switch yet. Qt keeps an
    // output's corner in device pixels and divides only its size by the scale.
    const ScreenRect primary = services_.display.primaryRect();
    if (primary.width != 0 && primary.height != 0) {
        const qreal ratio = devicePixelRatioF();
        move(primary.x + qRound((primary.width / ratio - width()) / 2),
             primary.y + qRound((primary.height / ratio - height()) / 2));
    }
    show();
}

void TForm1::showPage(QWidget *page)
{
    // Every press sets all three explicitly; the experiment's state is left alone.
    P1->setVisible(page == P1);
    P2->setVisible(page == P2);
    P3->setVisible(page == P3);
}

void TForm1::Button4Click()
{
    showPage(P1);
    lab_.Random.RandomizeFromClock();
}

// Opening a page puts the focus where its work starts, so that a screen
// reader announces the page.
void TForm1::Button1Click()
{
    showPage(P2);
    P2->Label9->setFocus(Qt::OtherFocusReason);
}

void TForm1::Button2Click()
{
    showPage(P3);
    P3->firstControl()->setFocus(Qt::OtherFocusReason);
}

void TForm1::Button3Click()
{
    services_.calculator.launch();
}

void TForm1::Button5Click()
{
    close();
}
