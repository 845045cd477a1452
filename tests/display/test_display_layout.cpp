// SPDX-License-Identifier: GPL-3.0-or-later
// The lab's display plans without any X server: arrangements built by hand
// as the dummy Xorg of the end-to-end tests has them, changed while the lab
// runs the way xrandr changes them, and what each plan makes of them.

#include "display/display_layout.h"

#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

enum ModeId : std::uint32_t {
    k1280x1024 = 1,
    k1024x768 = 2,
    k1280x1024at75 = 3,
    k800x600 = 4,
    k1366x768 = 5,
    k1024x768at75 = 6,
};

// xrandr's connected-but-off outputs and its ways of placing them, on a
// layout that stands for the server.
class Server {
public:
    explicit Server(int outputs = 3)
    {
        // The VESA timings the test Xorg has, and some of its own.
        layout.modes = {
            {k1280x1024, "1280x1024", 1280, 1024, 108000000, 1688, 1066, 0},
            {k1024x768, "1024x768", 1024, 768, 65000000, 1344, 806, 0},
            {k1280x1024at75, "wl-1280x1024-75", 1280, 1024, 135000000, 1688, 1066, 0},
            {k800x600, "800x600", 800, 600, 40000000, 1056, 628, 0},
            {k1366x768, "wl-1366x768", 1366, 768, 85500000, 1792, 798, 0},
            {k1024x768at75, "wl-1024x768-75", 1024, 768, 78750000, 1312, 800, 0},
        };
        layout.screen = {{1280, 1024}, {338, 270}, {64, 64}, {32767, 32767}};
        for (int i = 0; i < outputs; ++i) {
            LayoutOutput output;
            output.id = std::uint32_t(100 + i);
            output.name = "DUMMY" + std::to_string(i);
            output.connected = true;
            output.crtcs = {std::uint32_t(10 + i)};
            output.modes = {k1280x1024, k1024x768, k1024x768at75, k800x600};
            output.preferred = 1;
            if (i == 0)
                output.modes.insert(output.modes.end(), {k1280x1024at75, k1366x768});
            layout.outputs.push_back(output);
            layout.crtcs.push_back(
                {std::uint32_t(10 + i), 0, 0, 0, kRotate0, kRotate0 | kRotate90 | kRotate180 | kRotate270, {}});
        }
        layout.primary = 100;
        lit("DUMMY0", k1280x1024, 0, 0);
    }

    DisplayLayout layout;

    LayoutOutput &output(const std::string &name)
    {
        return *std::find_if(layout.outputs.begin(), layout.outputs.end(),
                             [&](const LayoutOutput &o) { return o.name == name; });
    }
    LayoutCrtc &crtcOf(const std::string &name) { return *layout.crtc(output(name).crtcs.front()); }
    LayoutRect rectOf(const std::string &name) { return layout.rect(crtcOf(name)); }

    void lit(const std::string &name, std::uint32_t mode, int x, int y, std::uint16_t rotation = kRotate0)
    {
        LayoutOutput &o = output(name);
        LayoutCrtc &c = crtcOf(name);
        c.mode = mode;
        c.x = x;
        c.y = y;
        c.rotation = rotation;
        c.outputs = {o.id};
        o.crtc = c.id;
    }

    // What xrandr does after placing: the corner of it all at 0,0, the
    // screen fitted, the millimetres at the vertical dots per inch.
    void settle()
    {
        int minX = 1 << 20;
        int minY = 1 << 20;
        for (const LayoutCrtc &c : layout.crtcs) {
            if (c.lit())
                minX = std::min(minX, c.x), minY = std::min(minY, c.y);
        }
        for (LayoutCrtc &c : layout.crtcs) {
            if (c.lit())
                c.x -= minX, c.y -= minY;
        }
        int width = 0;
        int height = 0;
        for (const LayoutCrtc &c : layout.crtcs) {
            if (c.lit()) {
                width = std::max(width, layout.rect(c).right());
                height = std::max(height, layout.rect(c).bottom());
            }
        }
        const double dpi = 25.4 * layout.screen.pixels.height / layout.screen.mm.height;
        layout.screen.pixels = {width, height};
        layout.screen.mm = {int(25.4 * width / dpi), int(25.4 * height / dpi)};
    }

    enum class Place { RightOf, LeftOf, Below, Above, SameAs };
    void place(const std::string &name, std::uint32_t mode, Place how, const std::string &of,
               std::uint16_t rotation = kRotate0)
    {
        lit(name, mode, 0, 0, rotation);
        const LayoutRect other = rectOf(of);
        const LayoutRect self = rectOf(name);
        const int x = how == Place::RightOf ? other.right() : how == Place::LeftOf ? other.x - self.width : other.x;
        const int y = how == Place::Below ? other.bottom() : how == Place::Above ? other.y - self.height : other.y;
        crtcOf(name).x = x;
        crtcOf(name).y = y;
        settle();
    }
    // xrandr --auto: the preferred mode.
    void automatic(const std::string &name, Place how, const std::string &of)
    {
        place(name, output(name).modes.front(), how, of);
    }
    void setMode(const std::string &name, std::uint32_t mode)
    {
        crtcOf(name).mode = mode;
        settle();
    }
    void moveTo(const std::string &name, int x, int y)
    {
        crtcOf(name).x = x;
        crtcOf(name).y = y;
        settle();
    }
    void off(const std::string &name)
    {
        LayoutCrtc &c = crtcOf(name);
        c.mode = 0;
        c.outputs.clear();
        output(name).crtc = 0;
        settle();
    }
    // xrandr -s, RandR 1.1's way: the first output's mode and the screen's
    // pixels, with the millimetres as they were.
    void sizeByOldProtocol(std::uint32_t mode)
    {
        crtcOf("DUMMY0").mode = mode;
        const LayoutRect r = rectOf("DUMMY0");
        layout.screen.pixels = {r.width, r.height};
    }
    void deleteMode(const std::string &name, std::uint32_t mode)
    {
        auto &modes = output(name).modes;
        modes.erase(std::remove(modes.begin(), modes.end(), mode), modes.end());
    }
    void removeMode(std::uint32_t mode)
    {
        for (const LayoutOutput &o : layout.outputs)
            deleteMode(o.name, mode);
        std::erase_if(layout.modes, [&](const LayoutMode &m) { return m.id == mode; });
    }

    // The server takes a plan's target as it is.
    void apply(const DisplayLayout &target)
    {
        layout = target;
        for (LayoutOutput &o : layout.outputs) {
            o.crtc = 0;
            for (const LayoutCrtc &c : layout.crtcs) {
                if (c.lit() && std::find(c.outputs.begin(), c.outputs.end(), o.id) != c.outputs.end())
                    o.crtc = c.id;
            }
        }
    }

    // "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x768+1280+0 @75 r90; 2304x1024 608x270 mm": every
    // lit output with its rate when it isn't 60 Hz, its rotation when turned
    // and * for the primary, then the screen.
    QString summary() const
    {
        QStringList parts;
        for (const LayoutOutput &o : layout.outputs) {
            const LayoutCrtc *c = layout.crtcOf(o.name);
            if (!c)
                continue;
            const LayoutRect r = layout.rect(*c);
            QString part = QStringLiteral("%1 %2x%3+%4+%5")
                               .arg(QString::fromStdString(o.name))
                               .arg(r.width)
                               .arg(r.height)
                               .arg(r.x)
                               .arg(r.y);
            const long rate = std::lround(layout.mode(c->mode)->refreshRate());
            if (rate != 60)
                part += QStringLiteral(" @%1").arg(rate);
            if (c->rotation != kRotate0)
                part += QStringLiteral(" r%1").arg(c->rotation == kRotate90    ? 90
                                                   : c->rotation == kRotate180 ? 180
                                                                               : 270);
            if (o.id == layout.primary)
                part += QStringLiteral(" *");
            parts << part;
        }
        return parts.join(QStringLiteral(", "))
               + QStringLiteral("; %1x%2 %3x%4 mm")
                     .arg(layout.screen.pixels.width)
                     .arg(layout.screen.pixels.height)
                     .arg(layout.screen.mm.width)
                     .arg(layout.screen.mm.height);
    }
};

using Change = std::function<void(Server &)>;
using P = Server::Place;

struct Case {
    const char *name;
    Change before;
    std::vector<Change> whileRunning;
    // After the switch, after every change (each one a RandR event the lab
    // re-plans on), and after the restore.
    const char *switched;
    const char *running;
    const char *restored;
};

const Change nothing = [](Server &) {};

// Each row: the start, what happens while the lab runs, and what the lab
// must have made of it. The table of the issue comes first.
const std::vector<Case> &cases()
{
    static const std::vector<Case> table = {
        {"projector auto, left of the primary",
         nothing,
         {[](Server &s) { s.automatic("DUMMY1", P::LeftOf, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+1280+0 *, DUMMY1 1280x1024+0+0; 2304x1024 609x270 mm",
         "DUMMY0 1280x1024+1280+0 *, DUMMY1 1280x1024+0+0; 2560x1024 674x270 mm"},
        {"projector right of the primary",
         nothing,
         {[](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 609x270 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1280x1024+1280+0; 2560x1024 674x270 mm"},
        {"projector below the primary",
         nothing,
         {[](Server &s) { s.place("DUMMY1", k1024x768, P::Below, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+768; 1024x1536 270x406 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x768+0+1024; 1280x1792 337x473 mm"},
        {"projector above the primary",
         nothing,
         {[](Server &s) { s.place("DUMMY1", k1024x768, P::Above, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+768 *, DUMMY1 1024x768+0+0; 1024x1536 270x406 mm",
         "DUMMY0 1280x1024+0+768 *, DUMMY1 1024x768+0+0; 1280x1792 337x473 mm"},
        {"mirror at 1280x1024 while the primary is at 1024x768",
         nothing,
         {[](Server &s) { s.place("DUMMY1", k1280x1024, P::SameAs, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+0; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1280x1024+0+0; 1280x1024 337x270 mm"},
        {"mirror at 1024x768",
         nothing,
         {[](Server &s) { s.place("DUMMY1", k1024x768, P::SameAs, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+0; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1280x1024+0+0; 1280x1024 337x270 mm"},
        {"projector switched off, then on at its old place",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); },
         {[](Server &s) { s.off("DUMMY1"); }, [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 608x270 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 606x269 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1280x1024+1280+0; 2560x1024 675x270 mm"},
        {"projector switched off and left off",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); },
         {[](Server &s) { s.off("DUMMY1"); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 608x270 mm",
         "DUMMY0 1024x768+0+0 *; 1024x768 270x202 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 338x270 mm"},
        {"the user's own xrandr -s 1280x1024",
         nothing,
         {[](Server &s) { s.sizeByOldProtocol(k1280x1024); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 337x270 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 337x270 mm"},
        {"extended projector set by hand to 1024x768",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); },
         {[](Server &s) { s.setMode("DUMMY1", k1024x768); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 608x270 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+1024+0; 2048x768 540x202 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x768+1280+0; 2304x1024 608x270 mm"},
        {"start mode deleted and removed: the preferred mode",
         [](Server &s) { s.setMode("DUMMY0", k1366x768); },
         {[](Server &s) { s.removeMode(k1366x768); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 269x202 mm",
         "DUMMY0 1024x768+0+0 *; 1024x768 269x202 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 336x269 mm"},
        {"75 Hz start mode deleted: the nearest rate of its size",
         [](Server &s) { s.setMode("DUMMY0", k1280x1024at75); },
         {[](Server &s) { s.deleteMode("DUMMY0", k1280x1024at75); }},
         "DUMMY0 1024x768+0+0 @75 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 @75 *; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 337x270 mm"},

        // Arranged before the start: each comes back exactly.
        {"alone",
         nothing,
         {},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 337x270 mm"},
        {"mirror",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::SameAs, "DUMMY0"); },
         {},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+0; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+0; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1280x1024+0+0; 1280x1024 337x270 mm"},
        {"extended left",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::LeftOf, "DUMMY0"); },
         {},
         "DUMMY0 1024x768+1280+0 *, DUMMY1 1280x1024+0+0; 2304x1024 608x270 mm",
         "DUMMY0 1024x768+1280+0 *, DUMMY1 1280x1024+0+0; 2304x1024 608x270 mm",
         "DUMMY0 1280x1024+1280+0 *, DUMMY1 1280x1024+0+0; 2560x1024 675x270 mm"},
        {"extended below",
         [](Server &s) { s.place("DUMMY1", k1024x768, P::Below, "DUMMY0"); },
         {},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+768; 1024x1536 270x405 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+768; 1024x1536 270x405 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x768+0+1024; 1280x1792 337x472 mm"},
        {"primary on the second output",
         [](Server &s) {
             s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0");
             s.layout.primary = 101;
         },
         {},
         "DUMMY0 1280x1024+0+0, DUMMY1 1024x768+1280+0 *; 2304x1024 608x270 mm",
         "DUMMY0 1280x1024+0+0, DUMMY1 1024x768+1280+0 *; 2304x1024 608x270 mm",
         "DUMMY0 1280x1024+0+0, DUMMY1 1280x1024+1280+0 *; 2560x1024 675x270 mm"},
        {"75 Hz",
         [](Server &s) { s.setMode("DUMMY0", k1280x1024at75); },
         {},
         "DUMMY0 1024x768+0+0 @75 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 @75 *; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 @75 *; 1280x1024 337x270 mm"},
        {"mixed 60 and 75 Hz",
         [](Server &s) {
             s.setMode("DUMMY0", k1280x1024at75);
             s.place("DUMMY1", k1024x768, P::RightOf, "DUMMY0");
         },
         {},
         "DUMMY0 1024x768+0+0 @75 *, DUMMY1 1024x768+1024+0; 2048x768 540x203 mm",
         "DUMMY0 1024x768+0+0 @75 *, DUMMY1 1024x768+1024+0; 2048x768 540x203 mm",
         "DUMMY0 1280x1024+0+0 @75 *, DUMMY1 1024x768+1280+0; 2304x1024 607x270 mm"},
        {"no primary: the first output, and still none after",
         [](Server &s) {
             s.place("DUMMY1", k1024x768, P::RightOf, "DUMMY0");
             s.layout.primary = 0;
         },
         {},
         "DUMMY0 1024x768+0+0, DUMMY1 1024x768+1024+0; 2048x768 540x203 mm",
         "DUMMY0 1024x768+0+0, DUMMY1 1024x768+1024+0; 2048x768 540x203 mm",
         "DUMMY0 1280x1024+0+0, DUMMY1 1024x768+1280+0; 2304x1024 607x270 mm"},
        {"the primary flag lost while running comes back",
         nothing,
         {[](Server &s) { s.layout.primary = 0; }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 337x270 mm"},

        // Rotation.
        {"an output turned on its side, right of the primary",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0", kRotate90); },
         {},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x1280+1024+0 r90; 2048x1280 539x337 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x1280+1024+0 r90; 2048x1280 539x337 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x1280+1280+0 r90; 2304x1280 606x337 mm"},
        {"an output on its side comes in, right of the primary",
         nothing,
         {[](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0", kRotate270); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x1280+1024+0 r270; 2048x1280 541x338 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x1280+1280+0 r270; 2304x1280 607x338 mm"},
        {"the primary upside down",
         [](Server &s) { s.crtcOf("DUMMY0").rotation = kRotate180; },
         {},
         "DUMMY0 1024x768+0+0 r180 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 r180 *; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 r180 *; 1280x1024 337x270 mm"},

        // Three outputs.
        {"three in a row",
         [](Server &s) {
             s.place("DUMMY1", k1024x768, P::RightOf, "DUMMY0");
             s.place("DUMMY2", k1280x1024, P::RightOf, "DUMMY1");
         },
         {},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+1024+0, DUMMY2 1280x1024+2048+0; 3328x1024 877x270 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+1024+0, DUMMY2 1280x1024+2048+0; 3328x1024 877x270 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x768+1280+0, DUMMY2 1280x1024+2304+0; 3584x1024 944x270 mm"},
        {"the primary in the middle of three",
         [](Server &s) {
             s.place("DUMMY1", k1024x768, P::LeftOf, "DUMMY0");
             s.place("DUMMY2", k1024x768, P::RightOf, "DUMMY0");
         },
         {},
         "DUMMY0 1024x768+1024+0 *, DUMMY1 1024x768+0+0, DUMMY2 1024x768+2048+0; 3072x768 810x203 mm",
         "DUMMY0 1024x768+1024+0 *, DUMMY1 1024x768+0+0, DUMMY2 1024x768+2048+0; 3072x768 810x203 mm",
         "DUMMY0 1280x1024+1024+0 *, DUMMY1 1024x768+0+0, DUMMY2 1024x768+2304+0; 3328x1024 877x270 mm"},
        {"a third comes in, right of the second",
         [](Server &s) { s.place("DUMMY1", k1024x768, P::RightOf, "DUMMY0"); },
         {[](Server &s) { s.place("DUMMY2", k1024x768, P::RightOf, "DUMMY1"); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+1024+0; 2048x768 540x203 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+1024+0, DUMMY2 1024x768+2048+0; 3072x768 812x203 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1024x768+1280+0, DUMMY2 1024x768+2304+0; 3328x1024 877x270 mm"},
        {"a mirror and a projector on the left come in",
         nothing,
         {[](Server &s) { s.place("DUMMY1", k1280x1024, P::SameAs, "DUMMY0"); },
          [](Server &s) { s.place("DUMMY2", k1024x768, P::LeftOf, "DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1024x768+1024+0 *, DUMMY1 1024x768+1024+0, DUMMY2 1024x768+0+0; 2048x768 541x203 mm",
         "DUMMY0 1280x1024+1024+0 *, DUMMY1 1280x1024+1024+0, DUMMY2 1024x768+0+0; 2304x1024 607x270 mm"},

        // The user's own changes to what was there at the start.
        {"the primary switched off",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); },
         {[](Server &s) { s.off("DUMMY0"); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 608x270 mm",
         "DUMMY1 1280x1024+0+0; 1280x1024 337x270 mm",
         "DUMMY1 1280x1024+0+0; 1280x1024 337x270 mm"},
        {"the primary switched by hand",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); },
         {[](Server &s) { s.setMode("DUMMY0", k800x600); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 608x270 mm",
         "DUMMY0 800x600+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 607x270 mm",
         "DUMMY0 800x600+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 607x270 mm"},
        {"the output on the right moved away by hand",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0"); },
         {[](Server &s) { s.moveTo("DUMMY1", 1500, 0); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1024+0; 2304x1024 608x270 mm",
         "DUMMY0 1024x768+0+0 *, DUMMY1 1280x1024+1500+0; 2780x1024 733x270 mm",
         "DUMMY0 1280x1024+0+0 *, DUMMY1 1280x1024+1500+0; 2780x1024 733x270 mm"},
        {"the mirror switched off",
         [](Server &s) { s.place("DUMMY1", k1280x1024, P::SameAs, "DUMMY0"); },
         {[](Server &s) { s.off("DUMMY1"); }},
         "DUMMY0 1024x768+0+0 *, DUMMY1 1024x768+0+0; 1024x768 270x203 mm",
         "DUMMY0 1024x768+0+0 *; 1024x768 270x203 mm",
         "DUMMY0 1280x1024+0+0 *; 1280x1024 337x270 mm"},
    };
    return table;
}

bool touching(const LayoutRect &a, const LayoutRect &b)
{
    const bool alongY = a.y < b.bottom() && b.y < a.bottom();
    const bool alongX = a.x < b.right() && b.x < a.right();
    return (alongY && (a.x == b.right() || a.right() == b.x)) || (alongX && (a.y == b.bottom() || a.bottom() == b.y));
}

// No two outputs overlap unless one mirrors the other, and each touches
// another: the desktop has neither holes nor hidden parts.
QString holesOrOverlaps(const DisplayLayout &layout)
{
    std::vector<LayoutRect> rects;
    for (const LayoutCrtc &c : layout.crtcs) {
        if (c.lit())
            rects.push_back(layout.rect(c));
    }
    for (std::size_t i = 0; i < rects.size(); ++i) {
        bool touches = rects.size() == 1;
        for (std::size_t j = 0; j < rects.size(); ++j) {
            if (i == j)
                continue;
            const LayoutRect &a = rects[i];
            const LayoutRect &b = rects[j];
            const bool mirror = a.x == b.x && a.y == b.y;
            if (!mirror && a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom())
                return QStringLiteral("outputs %1 and %2 overlap").arg(i).arg(j);
            touches = touches || mirror || touching(a, b);
        }
        if (!touches)
            return QStringLiteral("output %1 touches none").arg(i);
    }
    return {};
}

} // namespace

class TestDisplayLayout : public QObject {
    Q_OBJECT

private slots:
    void lesson_data();
    void lesson();
    void noModeOfThatSize();
    void primaryOnItsSide();
    void screenTooSmall();
    void switchedAgainKeepsTheStart();
    void restoreTellsTheFallback();
    void refreshRate();
};

void TestDisplayLayout::lesson_data()
{
    QTest::addColumn<int>("row");
    for (std::size_t i = 0; i < cases().size(); ++i)
        QTest::newRow(cases()[i].name) << int(i);
}

void TestDisplayLayout::lesson()
{
    QFETCH(int, row);
    const Case &c = cases()[std::size_t(row)];
    Server server;
    c.before(server);
    server.settle();
    const DisplayLayout start = server.layout;

    const LayoutPlan switching = planSwitch(server.layout, 1024, 768);
    QVERIFY(switching.possible);
    server.apply(switching.target);
    QCOMPARE(server.summary(), QString::fromLatin1(c.switched));
    LayoutMemory memory = rememberSwitch(start, server.layout);

    for (const Change &change : c.whileRunning) {
        change(server);
        const DisplayLayout before = server.layout;
        const LayoutPlan replan = planWhileRunning(memory, server.layout);
        server.apply(replan.target);
        rememberApplied(memory, before, server.layout);
        // A second look finds nothing more to do.
        QCOMPARE(planWhileRunning(memory, server.layout).target, server.layout);
    }
    QCOMPARE(server.summary(), QString::fromLatin1(c.running));

    const LayoutPlan restoring = planRestore(memory, server.layout);
    QVERIFY(restoring.possible);
    server.apply(restoring.target);
    QCOMPARE(server.summary(), QString::fromLatin1(c.restored));
    // Nothing is left for a second restore to do.
    QCOMPARE(planRestore(memory, server.layout).target, server.layout);
    // Two rows keep the gap the user made.
    if (!QByteArray(c.name).contains("by hand") || QByteArray(c.name).contains("set by hand"))
        QCOMPARE(holesOrOverlaps(server.layout), QString());
    if (c.whileRunning.empty())
        QCOMPARE(server.layout, start);
}

void TestDisplayLayout::noModeOfThatSize()
{
    Server server;
    server.deleteMode("DUMMY0", k1024x768);
    server.deleteMode("DUMMY0", k1024x768at75);
    const LayoutPlan plan = planSwitch(server.layout, 1024, 768);
    QVERIFY(!plan.possible);
    QCOMPARE(plan.target, server.layout);
    QCOMPARE(plan.notes.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(plan.notes[0].text),
             QString("The display was not switched: the primary output offers no 1024x768 mode"));
    QCOMPARE(sizeAfterSwitch(server.layout, 1024, 768), (LayoutSize{1280, 1024}));
}

// 1024x768 as a portrait output shows it needs a 768x1024 mode.
void TestDisplayLayout::primaryOnItsSide()
{
    Server server;
    server.crtcOf("DUMMY0").rotation = kRotate90;
    server.settle();
    QCOMPARE(server.summary(), QString("DUMMY0 1024x1280+0+0 r90 *; 1024x1280 270x337 mm"));
    const LayoutPlan plan = planSwitch(server.layout, 1024, 768);
    QVERIFY(!plan.possible);
    QCOMPARE(sizeAfterSwitch(server.layout, 1024, 768), (LayoutSize{1024, 1280}));
    QVERIFY(planSwitch(server.layout, 768, 1024).possible);
}

void TestDisplayLayout::screenTooSmall()
{
    Server server;
    server.place("DUMMY1", k1280x1024, P::LeftOf, "DUMMY0");
    server.layout.screen.maximum = {2400, 1024};
    server.setMode("DUMMY0", k1024x768);
    server.layout.screen.maximum = {2400, 1024};
    const LayoutPlan plan = planSwitch(server.layout, 1280, 1024);
    QVERIFY(!plan.possible);
    QCOMPARE(plan.target, server.layout);
    QCOMPARE(QString::fromStdString(plan.notes.back().text),
             QString("The display was not switched: the screen cannot grow to 2560x1024"));
}

void TestDisplayLayout::switchedAgainKeepsTheStart()
{
    Server server;
    server.place("DUMMY1", k1280x1024, P::RightOf, "DUMMY0");
    const DisplayLayout start = server.layout;
    server.apply(planSwitch(server.layout, 1024, 768).target);
    LayoutMemory memory = rememberSwitch(start, server.layout);
    const DisplayLayout before = server.layout;
    server.apply(planSwitch(server.layout, 800, 600).target);
    rememberApplied(memory, before, server.layout);
    QCOMPARE(server.summary(), QString("DUMMY0 800x600+0+0 *, DUMMY1 1280x1024+800+0; 2080x1024 549x270 mm"));
    server.apply(planRestore(memory, server.layout).target);
    QCOMPARE(server.layout, start);
}

void TestDisplayLayout::restoreTellsTheFallback()
{
    Server server;
    server.setMode("DUMMY0", k1366x768);
    const DisplayLayout start = server.layout;
    server.apply(planSwitch(server.layout, 1024, 768).target);
    const LayoutMemory memory = rememberSwitch(start, server.layout);
    server.removeMode(k1366x768);
    const LayoutPlan plan = planRestore(memory, server.layout);
    QCOMPARE(plan.notes.size(), std::size_t(1));
    QVERIFY(plan.notes[0].warning);
    QCOMPARE(QString::fromStdString(plan.notes[0].text),
             QString("DUMMY0's start mode wl-1366x768 is gone, and no other of its size: its preferred mode 1280x1024 "
                     "instead"));
    // Left as it was, the restore says nothing.
    server = Server();
    server.apply(planSwitch(server.layout, 1024, 768).target);
    QVERIFY(planRestore(rememberSwitch(Server().layout, server.layout), server.layout).notes.empty());
}

void TestDisplayLayout::refreshRate()
{
    const Server server;
    QCOMPARE(std::round(server.layout.mode(k1280x1024)->refreshRate() * 100) / 100, 60.02);
    QCOMPARE(std::round(server.layout.mode(k1280x1024at75)->refreshRate() * 100) / 100, 75.02);
    LayoutMode interlaced = *server.layout.mode(k1024x768);
    interlaced.flags = kModeInterlace;
    QCOMPARE(std::round(interlaced.refreshRate()), 120.0);
    LayoutMode broken;
    QCOMPARE(broken.refreshRate(), 0.0);
}

QTEST_APPLESS_MAIN(TestDisplayLayout)
#include "test_display_layout.moc"
