// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/lab_window.h"

#include "app/title_pages.h"
#include "bench/experiment_page.h"
#include "controls/controls.h"
#include "desktop/calculator.h"
#include "speech/speech.h"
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
    if (className == QLatin1String("LabWindow"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Window);
    if (className == QLatin1String("PageControl"))
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Grouping);
    return nullptr;
}

// Named by its caption, as the student sees it; what it does is its description.
QPushButton *bottomButton(QWidget *window, const char *name, int left, const QString &caption, const char *description)
{
    QPushButton *button = pushButton(window, left, 632, 120, 25, caption, arialFont(16));
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleDescription(QString::fromUtf8(description));
    return button;
}
} // namespace

LabWindow::LabWindow(PlatformServices services) : QWidget(nullptr), services_(services), lab_(services.waveOut)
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

    titlePage_ = new TitlePage(this);
    instructionsPage_ = new InstructionsPage(this);
    experimentPage_ = new ExperimentPage(this, lab_);

    QPushButton *titleButton =
        bottomButton(this, "Button4", 5, QStringLiteral("Заставка"), "Показать титульную страницу");
    QPushButton *instructionsButton =
        bottomButton(this, "Button1", 141, QStringLiteral("Ход работы"), "Показать ход работы");
    QPushButton *experimentButton =
        bottomButton(this, "Button2", 277, QStringLiteral("Эксперимент"), "Показать эксперимент");
    QPushButton *calculatorButton =
        bottomButton(this, "Button3", 413, QStringLiteral("Калькулятор"), "Запустить калькулятор");
    QPushButton *closeButton = bottomButton(this, "Button5", 840, QStringLiteral("Закрыть"), "Закрыть программу");
    connect(titleButton, &QPushButton::clicked, this, &LabWindow::showTitle);
    connect(instructionsButton, &QPushButton::clicked, this, &LabWindow::showInstructions);
    connect(experimentButton, &QPushButton::clicked, this, &LabWindow::showExperiment);
    connect(calculatorButton, &QPushButton::clicked, this, &LabWindow::startCalculator);
    connect(closeButton, &QPushButton::clicked, this, &LabWindow::closeLab);

    // The bottom row first; the pages take no focus of their own, so the
    // experiment page's controls follow.
    QList<QWidget *> order{instructionsButton, experimentButton, calculatorButton, titleButton, closeButton};
    order += instructionsPage_->tabOrder();
    order += experimentPage_->tabOrder();
    for (qsizetype i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);

    // Keys a screen-reader user needs anywhere in the window; Orca leaves F-keys alone.
    connect(new QShortcut(Qt::Key_F2, this), &QShortcut::activated, experimentPage_, &ExperimentPage::repeatReadouts);
    connect(new QShortcut(Qt::Key_F3, this), &QShortcut::activated, this, &LabWindow::toggleVoicing);

    startUp();
}

LabWindow::~LabWindow()
{
    shutDown();
    // The experiment page works on the lab and speaks through speech_; it goes first.
    delete experimentPage_;
    experimentPage_ = nullptr;
}

void LabWindow::startUp()
{
    lab_.random.seedFromClock();
    titlePage_->show();
    instructionsPage_->hide();
    experimentPage_->hide();
    const ScreenSize current = services_.display.currentSize();
    savedScreenWidth_ = current.width;
    savedScreenHeight_ = current.height;
    setScreenResolution(1024, 768);
}

void LabWindow::shutDown()
{
    if (destroyed_)
        return;
    destroyed_ = true;
    // The worker must be gone before the display changes back.
    lab_.releaseTone();
    setScreenResolution(savedScreenWidth_, savedScreenHeight_);
}

void LabWindow::closeEvent(QCloseEvent *event)
{
    // The lab ends with its window: a sound device that answers after this
    // must start no tone, nor open a box over a window that has gone.
    experimentPage_->dropSoundDeviceAnswer();
    QWidget::closeEvent(event);
}

void LabWindow::screenReaderChanged(bool running)
{
    if (!voicingChosenByHand_)
        setVoicing(running, false);
}

void LabWindow::toggleVoicing()
{
    voicingChosenByHand_ = true;
    setVoicing(!experimentPage_->isVoiced(), true);
}

void LabWindow::setVoicing(bool on, bool announced)
{
    // The speech module is loaded only once there is something to say, so
    // a start without a screen reader loads none of it.
    if (on && !speech_ && services_.loadSpeech) {
        speech_ = services_.loadSpeech();
        experimentPage_->speakThrough(speech_.get());
    }
    experimentPage_->setVoiced(on, announced);
}

void LabWindow::setScreenResolution(std::uint16_t width, std::uint16_t height)
{
    services_.display.setResolution(width, height);
}

void LabWindow::showCentred()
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

void LabWindow::showPage(QWidget *page)
{
    // Every press sets all three explicitly; the experiment's state is left alone.
    titlePage_->setVisible(page == titlePage_);
    instructionsPage_->setVisible(page == instructionsPage_);
    experimentPage_->setVisible(page == experimentPage_);
}

void LabWindow::showTitle()
{
    showPage(titlePage_);
    lab_.random.seedFromClock();
}

// Opening a page puts the focus where its work starts, so that a screen
// reader announces the page.
void LabWindow::showInstructions()
{
    showPage(instructionsPage_);
    instructionsPage_->focusFirstControl();
}

void LabWindow::showExperiment()
{
    showPage(experimentPage_);
    experimentPage_->focusFirstControl();
}

void LabWindow::startCalculator()
{
    // A calculator that is there but won't start is the administrator's
    // business, told in wavelength-lab.calculator; the student can only be
    // told that there is none.
    if (services_.calculator.launch() == CalculatorLauncher::Outcome::NotFound)
        showMessage(QStringLiteral("Калькулятор не найден"));
}

void LabWindow::closeLab()
{
    close();
}
