// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The arrangement of a desktop's outputs as plain values, shaped as RandR
// shows it, and the lab's plans for it: the switch to 1024 x 768, the
// re-plan when the outputs change while the lab runs, and the restore. No X
// here: the X side (xcb_layout.h) reads a DisplayLayout from the server and
// applies the target of a LayoutPlan; tests build layouts by hand.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// RandR's rotation and reflection bits.
enum : std::uint16_t {
    kRotate0 = 1,
    kRotate90 = 2,
    kRotate180 = 4,
    kRotate270 = 8,
    kReflectX = 16,
    kReflectY = 32,
};
// RandR's mode flags that change the refresh rate.
enum : std::uint32_t {
    kModeInterlace = 0x10,
    kModeDoubleScan = 0x20,
};

struct LayoutMode {
    std::uint32_t id = 0;
    std::string name;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint32_t dotClock = 0;
    std::uint16_t hTotal = 0;
    std::uint16_t vTotal = 0;
    std::uint32_t flags = 0;

    double refreshRate() const;
    friend bool operator==(const LayoutMode &, const LayoutMode &) = default;
};

struct LayoutOutput {
    std::uint32_t id = 0;
    std::string name;
    bool connected = false;
    // The CRTC it is shown on, 0 when none.
    std::uint32_t crtc = 0;
    // The CRTCs it can be shown on.
    std::vector<std::uint32_t> crtcs;
    // The modes it offers, its `preferred` preferred ones first.
    std::vector<std::uint32_t> modes;
    int preferred = 0;

    bool offers(std::uint32_t mode) const;
    friend bool operator==(const LayoutOutput &, const LayoutOutput &) = default;
};

struct LayoutCrtc {
    std::uint32_t id = 0;
    // 0 when it is off.
    std::uint32_t mode = 0;
    int x = 0;
    int y = 0;
    std::uint16_t rotation = kRotate0;
    std::uint16_t rotations = kRotate0;
    std::vector<std::uint32_t> outputs;

    bool lit() const { return mode != 0; }
    friend bool operator==(const LayoutCrtc &, const LayoutCrtc &) = default;
};

struct LayoutSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const LayoutSize &, const LayoutSize &) = default;
};

struct LayoutScreen {
    LayoutSize pixels;
    LayoutSize mm;
    LayoutSize minimum;
    // {0, 0} when the server sets no limit.
    LayoutSize maximum;
    friend bool operator==(const LayoutScreen &, const LayoutScreen &) = default;
};

// An output's place on the screen, in pixels as the rotation shows it.
struct LayoutRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    friend bool operator==(const LayoutRect &, const LayoutRect &) = default;
};

struct DisplayLayout {
    LayoutScreen screen;
    // The primary output's id; 0 when there is none.
    std::uint32_t primary = 0;
    std::vector<LayoutMode> modes;
    std::vector<LayoutOutput> outputs;
    std::vector<LayoutCrtc> crtcs;

    const LayoutMode *mode(std::uint32_t id) const;
    const LayoutOutput *output(std::string_view name) const;
    const LayoutOutput *output(std::uint32_t id) const;
    const LayoutCrtc *crtc(std::uint32_t id) const;
    LayoutCrtc *crtc(std::uint32_t id);
    // The lit CRTC that shows the output, or null.
    const LayoutCrtc *crtcOf(std::string_view outputName) const;
    // The CRTC's place; empty when it is off or its mode is unknown.
    LayoutRect rect(const LayoutCrtc &crtc) const;
    // The output the lab switches: the primary when it shows a picture, else
    // the first connected output that does; empty when none does.
    std::string switchedOutput() const;
    friend bool operator==(const DisplayLayout &, const DisplayLayout &) = default;
};

// One line for a log: the screen, the primary, every lit output.
std::string describe(const DisplayLayout &layout);
// How far the lit outputs reach right and down.
LayoutSize extentOf(const DisplayLayout &layout);
// The millimetres of a screen of `pixels` at the dots per millimetre of `reference`.
LayoutSize mmKeepingDpi(const LayoutScreen &reference, LayoutSize pixels);

// What one output shows, enough to tell later whether somebody else changed
// it: the mode with its size and rate (the id may be gone by then), the
// rotation, and the place relative to the corner of the switched output.
struct OutputPicture {
    std::uint32_t mode = 0;
    std::uint16_t modeWidth = 0;
    std::uint16_t modeHeight = 0;
    double rate = 0;
    std::uint16_t rotation = kRotate0;
    int dx = 0;
    int dy = 0;
    friend bool operator==(const OutputPicture &, const OutputPicture &) = default;
};

// What the lab remembers between its switch and its restore: the layout it
// found, and what it set each output to since, by name (RandR's ids belong
// to the server, names to what the user sees).
struct LayoutMemory {
    DisplayLayout start;
    // The output the lab switched.
    std::string switched;
    std::map<std::string, OutputPicture> set;
    // The screen as the lab last saw or set it, to tell millimetres left
    // stale by somebody else's resize.
    LayoutScreen screen;
};

struct PlanNote {
    bool warning = false;
    std::string text;
};

struct LayoutPlan {
    // What the server is to show; the layout planned from when nothing is to change.
    DisplayLayout target;
    std::vector<PlanNote> notes;
    // False when the plan could not be made: target is then the layout as it was.
    bool possible = true;
    // For a restore: false when some of what the lab changed stays as it is.
    bool complete = true;
};

// The primary (or, without one, the first output with a picture) switched to
// a mode of `width` x `height` as its rotation shows it, the rate nearest
// its current one. Outputs showing the same corner follow it where they
// offer that size; outputs right of or below it move with its edge. The
// screen fits the outputs, its millimetres keeping the dots per millimetre.
LayoutPlan planSwitch(const DisplayLayout &now, int width, int height);

// The size the switched output would have after planSwitch, {0, 0} when
// there is no output with a picture.
LayoutSize sizeAfterSwitch(const DisplayLayout &now, int width, int height);

// What the lab remembers after applying a switch planned from `start`.
LayoutMemory rememberSwitch(const DisplayLayout &start, const DisplayLayout &applied);
// What the lab remembers after applying another plan: the outputs it changed.
void rememberApplied(LayoutMemory &memory, const DisplayLayout &before, const DisplayLayout &applied);
// What the lab remembers after looking at the server without changing it.
void rememberSeen(LayoutMemory &memory, const DisplayLayout &now);

// While the lab runs: an output that came in as a mirror of the switched
// output, or was made one, follows it to its size; millimetres that somebody
// else's resize left stale (xrandr -s) are brought back to the dots per
// millimetre of the start. Nothing else is touched: the rest is the user's.
LayoutPlan planWhileRunning(const LayoutMemory &memory, const DisplayLayout &now);

// At the end of a lesson:
// - every output lit at the start and left alone since comes back exactly
//   as it was, mode, rate, rotation and place relative to the switched one,
//   and the screen's size in pixels and millimetres with them when nothing
//   else is lit; a start mode that is gone is replaced by the nearest rate
//   of its size, else by the output's preferred mode;
// - an output that came in during the run, or that the user changed, keeps
//   its mode and rotation, and stays touching the output it touches on the
//   side it touches it, with no overlap and no gap; one left apart from the
//   others keeps its place unless that would overlap;
// - a mirror ends mirrored at the switched output's restored mode;
// - an output the user switched off stays off;
// - when the user switched off or changed the switched output itself, the
//   arrangement is the user's and nothing is changed.
// Places are kept relative to the switched output, which goes back to its
// start corner unless something came in left of or above the others.
LayoutPlan planRestore(const LayoutMemory &memory, const DisplayLayout &now);
