/*
 * Ties a change of screen mode to the lifetime of the lab's main window. The constructor builds
 * three pages and the bottom row, then ends in FormCreate, which stores the current display size
 * and asks for 1024 x 768; the destructor runs FormDestroy, which asks for the stored size again.
 * In between, clicks on the bottom buttons switch pages, start the calculator or close the window.
 */
#pragma once

#include "platform/display_mode.h"

#include <QImage>
#include <QWidget>
#include <cstdint>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class PictureControl;
class ShapeControl;
class BevelControl;
class PageControl;
class CalculatorLauncher;
class WaveOut;

// What the window needs from the system, injected so tests can use fakes.
struct PlatformServices {
    // Still used in the window's destructor to restore the mode, so the object behind this
    // reference must outlive the window.
    DisplayMode &display;
    CalculatorLauncher &calculator;
    WaveOut &waveOut;
};

// The lab's one window: every control and every handler.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(PlatformServices services);
    ~TForm1() override;

    // Shows the window centred on the screen as it is after the mode switch.
    void showCentred();

    // Filled before the switch: on a 1920 x 1080 display these hold 1920 and 1080. Reading the
    // size after the switch would make the restore keep 1024 x 768.
    std::uint16_t SavedScreenWidth = 0;
    std::uint16_t SavedScreenHeight = 0;

    // Pages and the bottom row.
    PageControl *P1 = nullptr;
    PageControl *P2 = nullptr;
    // The destructor deletes this page itself, because QWidget would delete its children only
    // after the window's own members are gone.
    PageControl *P3 = nullptr;
    // The numbers follow the tab order, not the position: Button4 stands leftmost at x = 5,
    // Button1 next at 141.
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;

    // Title page.
    QLabel *Label1 = nullptr;
    QGroupBox *GroupBox2 = nullptr;
    ShapeControl *Shape1 = nullptr;
    PictureControl *Image1 = nullptr;
    PictureControl *Image2 = nullptr;

    // Instructions page.
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label9 = nullptr;
    QLabel *Label10 = nullptr;

    // The bench.
    QGroupBox *GroupBox3 = nullptr;
    PictureControl *Img_gen = nullptr;
    PictureControl *Img_graf = nullptr;
    PictureControl *Img_din = nullptr;
    QLabel *Lbl_ton = nullptr;
    QLabel *Label3 = nullptr;
    PictureControl *Img_trub = nullptr;
    PictureControl *Img_por = nullptr;
    QLabel *Label7 = nullptr;
    BevelControl *Bevel1 = nullptr;
    PictureControl *Img_linej = nullptr;
    QLabel *Label8 = nullptr;
    PictureControl *Img_ur = nullptr;
    PictureControl *Img_polz = nullptr;
    QLabel *Lbl_lev = nullptr;
    ShapeControl *Shape2 = nullptr;
    ShapeControl *Shape3 = nullptr;
    ShapeControl *Shape4 = nullptr;
    ShapeControl *Shape5 = nullptr;
    ShapeControl *Shape6 = nullptr;
    ShapeControl *Shape7 = nullptr;
    PictureControl *Image3 = nullptr;
    ShapeControl *Shape8 = nullptr;
    ShapeControl *Shape9 = nullptr;
    ShapeControl *Shape10 = nullptr;
    ShapeControl *Shape11 = nullptr;
    QPushButton *Button8 = nullptr;
    QPushButton *Button9 = nullptr;
    QPushButton *Button10 = nullptr;
    QPushButton *Button11 = nullptr;
    QPushButton *Button12 = nullptr;

    // The answer panel.
    QGroupBox *GroupBox4 = nullptr;
    QLabel *Label13 = nullptr;
    QLabel *Label5 = nullptr;
    QLabel *Label6 = nullptr;
    QLabel *Label12 = nullptr;
    QLabel *Label14 = nullptr;
    QLabel *Label2 = nullptr;
    QLabel *Label15 = nullptr;
    QLabel *Label4 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QLineEdit *Ed_a = nullptr;
    QLineEdit *Ed_b = nullptr;
    QLineEdit *Ed_v = nullptr;
    QLineEdit *Ed_o = nullptr;

    // Handlers.
    void FormCreate();
    // Releases the tone before the display changes back. A repeated call returns at once, so the
    // size is restored only once.
    void FormDestroy();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    // Besides showing the title page, reseeds the random generator from the clock, as FormCreate
    // does.
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();
    void Button11Click();
    void Button12Click();
    void Img_polzMouseDown(Qt::MouseButton button, int x, int y);
    void Img_polzMouseMove(int x, int y);
    void Img_polzMouseUp(Qt::MouseButton button, int x, int y);
    // The four answer fields share one filter; true when the key was consumed.
    bool Ed_aKeyPress(QKeyEvent *event);
    bool Ed_bKeyPress(QKeyEvent *event);
    bool Ed_vKeyPress(QKeyEvent *event);
    bool Ed_oKeyPress(QKeyEvent *event);

    void Graf();
    void urov();
    void SetScreenResolution(std::uint16_t width, std::uint16_t height);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildWindow();
    void buildTitlePage();
    void buildInstructionsPage();
    void buildBenchPage();
    // Compares each page with the argument, so passing one of the three hides the other two.
    void showPage(PageControl *page);
    void nameControlsForScreenReaders();
    bool filterAnswerKey(QLineEdit *field, QKeyEvent *event);

    PlatformServices services_;
    // Set on the first FormDestroy, before any of its work.
    bool destroyed_ = false;
    QImage waveformBitmap_;
};
