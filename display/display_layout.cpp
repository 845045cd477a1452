// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/display_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <optional>

double LayoutMode::refreshRate() const
{
    double lines = vTotal;
    if (flags & kModeDoubleScan)
        lines *= 2;
    if (flags & kModeInterlace)
        lines /= 2;
    if (hTotal == 0 || lines <= 0)
        return 0;
    return static_cast<double>(dotClock) / (hTotal * lines);
}

bool LayoutOutput::offers(std::uint32_t id) const
{
    return std::find(modes.begin(), modes.end(), id) != modes.end();
}

const LayoutMode *DisplayLayout::mode(std::uint32_t id) const
{
    auto it = std::find_if(modes.begin(), modes.end(), [&](const LayoutMode &m) { return m.id == id; });
    return it == modes.end() ? nullptr : &*it;
}

const LayoutOutput *DisplayLayout::output(std::string_view name) const
{
    auto it = std::find_if(outputs.begin(), outputs.end(), [&](const LayoutOutput &o) { return o.name == name; });
    return it == outputs.end() ? nullptr : &*it;
}

const LayoutOutput *DisplayLayout::output(std::uint32_t id) const
{
    auto it = std::find_if(outputs.begin(), outputs.end(), [&](const LayoutOutput &o) { return o.id == id; });
    return it == outputs.end() ? nullptr : &*it;
}

const LayoutCrtc *DisplayLayout::crtc(std::uint32_t id) const
{
    auto it = std::find_if(crtcs.begin(), crtcs.end(), [&](const LayoutCrtc &c) { return c.id == id; });
    return it == crtcs.end() ? nullptr : &*it;
}

LayoutCrtc *DisplayLayout::crtc(std::uint32_t id)
{
    auto it = std::find_if(crtcs.begin(), crtcs.end(), [&](const LayoutCrtc &c) { return c.id == id; });
    return it == crtcs.end() ? nullptr : &*it;
}

const LayoutCrtc *DisplayLayout::crtcOf(std::string_view outputName) const
{
    const LayoutOutput *out = output(outputName);
    if (!out || out->crtc == 0)
        return nullptr;
    const LayoutCrtc *result = crtc(out->crtc);
    return result && result->lit() && mode(result->mode) ? result : nullptr;
}

namespace {

bool sideways(std::uint16_t rotation)
{
    return (rotation & (kRotate90 | kRotate270)) != 0;
}

LayoutSize onScreen(const LayoutMode &mode, std::uint16_t rotation)
{
    return sideways(rotation) ? LayoutSize{mode.height, mode.width} : LayoutSize{mode.width, mode.height};
}

} // namespace

LayoutRect DisplayLayout::rect(const LayoutCrtc &crtc) const
{
    const LayoutMode *m = crtc.lit() ? mode(crtc.mode) : nullptr;
    if (!m)
        return {crtc.x, crtc.y, 0, 0};
    const LayoutSize size = onScreen(*m, crtc.rotation);
    return {crtc.x, crtc.y, size.width, size.height};
}

std::string DisplayLayout::switchedOutput() const
{
    auto usable = [&](const LayoutOutput &o) { return o.connected && crtcOf(o.name) != nullptr; };
    if (const LayoutOutput *p = output(primary); p && usable(*p))
        return p->name;
    for (const LayoutOutput &o : outputs) {
        if (usable(o))
            return o.name;
    }
    return {};
}

std::string describe(const DisplayLayout &layout)
{
    char text[160];
    std::snprintf(text, sizeof text, "screen %dx%d (%dx%d mm)", layout.screen.pixels.width, layout.screen.pixels.height,
                  layout.screen.mm.width, layout.screen.mm.height);
    std::string result = text;
    for (const LayoutOutput &o : layout.outputs) {
        const LayoutCrtc *c = layout.crtcOf(o.name);
        if (!c)
            continue;
        const LayoutRect r = layout.rect(*c);
        const LayoutMode *m = layout.mode(c->mode);
        std::snprintf(text, sizeof text, "; %s %dx%d+%d+%d %s %.2f Hz%s%s", o.name.c_str(), r.width, r.height, r.x, r.y,
                      m->name.c_str(), m->refreshRate(), c->rotation != kRotate0 ? " rotated" : "",
                      o.id == layout.primary ? " primary" : "");
        result += text;
    }
    return result;
}

namespace {

double dotsPerMm(int pixels, int mm)
{
    // A server that reports no physical size gets 96 dpi.
    return pixels > 0 && mm > 0 ? static_cast<double>(pixels) / mm : 96 / 25.4;
}

} // namespace

LayoutSize mmKeepingDpi(const LayoutScreen &reference, LayoutSize pixels)
{
    auto mm = [](int p, double dpm) { return std::max(1, static_cast<int>(std::lround(p / dpm))); };
    return {mm(pixels.width, dotsPerMm(reference.pixels.width, reference.mm.width)),
            mm(pixels.height, dotsPerMm(reference.pixels.height, reference.mm.height))};
}

LayoutSize extentOf(const DisplayLayout &layout)
{
    LayoutSize extent;
    for (const LayoutCrtc &c : layout.crtcs) {
        if (!c.lit())
            continue;
        const LayoutRect r = layout.rect(c);
        extent.width = std::max(extent.width, r.right());
        extent.height = std::max(extent.height, r.bottom());
    }
    return extent;
}

namespace {

LayoutPlan unchanged(const DisplayLayout &now)
{
    LayoutPlan plan;
    plan.target = now;
    return plan;
}

__attribute__((format(printf, 3, 4))) void note(LayoutPlan &plan, bool warning, const char *format, ...)
{
    char text[320];
    va_list values;
    va_start(values, format);
    std::vsnprintf(text, sizeof text, format, values);
    va_end(values);
    plan.notes.push_back({warning, text});
}

std::vector<const LayoutOutput *> outputsOf(const DisplayLayout &layout, const LayoutCrtc &crtc)
{
    std::vector<const LayoutOutput *> result;
    for (std::uint32_t id : crtc.outputs) {
        if (const LayoutOutput *o = layout.output(id))
            result.push_back(o);
    }
    return result;
}

// The name by which the lab remembers what a CRTC shows: its first output's.
std::string leadName(const DisplayLayout &layout, const LayoutCrtc &crtc)
{
    const auto outputs = outputsOf(layout, crtc);
    return outputs.empty() ? std::string() : outputs.front()->name;
}

std::string namesOf(const DisplayLayout &layout, const LayoutCrtc &crtc)
{
    std::string result;
    for (const LayoutOutput *o : outputsOf(layout, crtc))
        result += (result.empty() ? "" : "+") + o->name;
    return result;
}

bool offeredByAll(const DisplayLayout &layout, const LayoutCrtc &crtc, std::uint32_t mode)
{
    const auto outputs = outputsOf(layout, crtc);
    return !outputs.empty()
           && std::all_of(outputs.begin(), outputs.end(), [&](const LayoutOutput *o) { return o->offers(mode); });
}

double rateOf(const DisplayLayout &layout, const LayoutCrtc &crtc)
{
    const LayoutMode *m = layout.mode(crtc.mode);
    return m ? m->refreshRate() : 0;
}

// Among the modes every output of the CRTC offers, the one of that size as
// `rotation` shows it whose rate is nearest `rate`; null when there is none.
const LayoutMode *nearestMode(const DisplayLayout &layout, const LayoutCrtc &crtc, LayoutSize size,
                              std::uint16_t rotation, double rate)
{
    const auto outputs = outputsOf(layout, crtc);
    if (outputs.empty())
        return nullptr;
    const LayoutMode *chosen = nullptr;
    for (std::uint32_t id : outputs.front()->modes) {
        const LayoutMode *m = layout.mode(id);
        if (!m || onScreen(*m, rotation) != size || !offeredByAll(layout, crtc, id))
            continue;
        if (!chosen || std::abs(m->refreshRate() - rate) < std::abs(chosen->refreshRate() - rate))
            chosen = m;
    }
    return chosen;
}

// The mode an output had at the start, on the server as it is now: the same
// mode where it is still offered, else the nearest rate of its size, else
// (with `preferred`) the output's preferred mode; null when none will do.
const LayoutMode *startModeNow(LayoutPlan &plan, const DisplayLayout &now, const LayoutCrtc &crtc,
                               const LayoutMode &startMode, bool preferred)
{
    if (now.mode(startMode.id) && offeredByAll(now, crtc, startMode.id))
        return now.mode(startMode.id);
    const std::string names = namesOf(now, crtc);
    if (const LayoutMode *m =
            nearestMode(now, crtc, {startMode.width, startMode.height}, kRotate0, startMode.refreshRate())) {
        note(plan, true, "%s's start mode %s is gone: %s, %.2f Hz instead", names.c_str(), startMode.name.c_str(),
             m->name.c_str(), m->refreshRate());
        return m;
    }
    if (!preferred)
        return nullptr;
    const auto outputs = outputsOf(now, crtc);
    for (const LayoutOutput *o : outputs) {
        for (int i = 0; i < o->preferred && i < int(o->modes.size()); ++i) {
            if (const LayoutMode *m = now.mode(o->modes[std::size_t(i)]); m && offeredByAll(now, crtc, m->id)) {
                note(plan, true, "%s's start mode %s is gone, and no other of its size: its preferred mode %s instead",
                     names.c_str(), startMode.name.c_str(), m->name.c_str());
                return m;
            }
        }
    }
    note(plan, true, "%s's start mode %s is gone, and it has no preferred mode: it keeps the mode it has",
         names.c_str(), startMode.name.c_str());
    return nullptr;
}

// The target's screen fitted to its outputs, millimetres at the reference's
// dots per millimetre; false when the server can't make it that large.
bool fitScreen(LayoutPlan &plan, const LayoutScreen &reference)
{
    LayoutScreen &screen = plan.target.screen;
    const LayoutSize extent = extentOf(plan.target);
    const LayoutSize pixels{std::max(extent.width, screen.minimum.width),
                            std::max(extent.height, screen.minimum.height)};
    if (screen.maximum.width > 0 && (pixels.width > screen.maximum.width || pixels.height > screen.maximum.height)) {
        note(plan, true, "the screen cannot grow to %dx%d", pixels.width, pixels.height);
        return false;
    }
    if (pixels != screen.pixels)
        screen.mm = mmKeepingDpi(reference, pixels);
    screen.pixels = pixels;
    return true;
}

OutputPicture pictureOf(const DisplayLayout &layout, const LayoutCrtc &crtc, int originX, int originY)
{
    OutputPicture picture;
    picture.mode = crtc.mode;
    if (const LayoutMode *m = layout.mode(crtc.mode)) {
        picture.modeWidth = m->width;
        picture.modeHeight = m->height;
        picture.rate = m->refreshRate();
    }
    picture.rotation = crtc.rotation;
    picture.dx = crtc.x - originX;
    picture.dy = crtc.y - originY;
    return picture;
}

// Every lit output's picture, relative to the corner of `switched`.
std::map<std::string, OutputPicture> picturesOf(const DisplayLayout &layout, const std::string &switched)
{
    int originX = 0;
    int originY = 0;
    if (const LayoutCrtc *p = layout.crtcOf(switched)) {
        originX = p->x;
        originY = p->y;
    }
    std::map<std::string, OutputPicture> result;
    for (const LayoutOutput &o : layout.outputs) {
        if (const LayoutCrtc *c = layout.crtcOf(o.name))
            result[o.name] = pictureOf(layout, *c, originX, originY);
    }
    return result;
}

bool sameMode(const OutputPicture &a, const OutputPicture &b)
{
    return a.mode == b.mode && a.rotation == b.rotation;
}

} // namespace

LayoutPlan planSwitch(const DisplayLayout &now, int width, int height)
{
    LayoutPlan plan = unchanged(now);
    const std::string name = now.switchedOutput();
    const LayoutCrtc *primary = now.crtcOf(name);
    if (!primary) {
        plan.possible = false;
        note(plan, true, "The display was not switched: no connected output shows a picture");
        return plan;
    }
    const LayoutMode *chosen = nearestMode(now, *primary, {width, height}, primary->rotation, rateOf(now, *primary));
    if (!chosen) {
        plan.possible = false;
        note(plan, true, "The display was not switched: the primary output offers no %dx%d mode", width, height);
        return plan;
    }
    const LayoutRect before = now.rect(*primary);
    if (chosen->id == primary->mode) {
        note(plan, false, "The primary output is at %dx%d already", width, height);
        return plan;
    }
    note(plan, false, "Switching the primary output from %dx%d to mode %s, %.2f Hz", before.width, before.height,
         chosen->name.c_str(), chosen->refreshRate());

    plan.target.crtc(primary->id)->mode = chosen->id;
    const LayoutRect after = plan.target.rect(*plan.target.crtc(primary->id));
    const int dx = after.width - before.width;
    const int dy = after.height - before.height;
    for (const LayoutCrtc &other : now.crtcs) {
        if (other.id == primary->id || !other.lit())
            continue;
        LayoutCrtc &target = *plan.target.crtc(other.id);
        if (other.x == before.x && other.y == before.y) {
            // A mirror follows where it can; one that can't keeps its mode.
            if (const LayoutMode *m = nearestMode(now, other, {width, height}, other.rotation, rateOf(now, other)))
                target.mode = m->id;
            continue;
        }
        if (other.x >= before.right())
            target.x += dx;
        if (other.y >= before.bottom())
            target.y += dy;
    }
    if (!fitScreen(plan, now.screen)) {
        plan.target = now;
        plan.possible = false;
        plan.notes.back().text = "The display was not switched: " + plan.notes.back().text;
    }
    return plan;
}

LayoutSize sizeAfterSwitch(const DisplayLayout &now, int width, int height)
{
    const LayoutPlan plan = planSwitch(now, width, height);
    const LayoutCrtc *primary = plan.target.crtcOf(now.switchedOutput());
    if (!primary)
        return {};
    const LayoutRect rect = plan.target.rect(*primary);
    return {rect.width, rect.height};
}

LayoutMemory rememberSwitch(const DisplayLayout &start, const DisplayLayout &applied)
{
    LayoutMemory memory;
    memory.start = start;
    memory.switched = start.switchedOutput();
    memory.set = picturesOf(applied, memory.switched);
    memory.screen = applied.screen;
    return memory;
}

void rememberApplied(LayoutMemory &memory, const DisplayLayout &before, const DisplayLayout &applied)
{
    const auto was = picturesOf(before, memory.switched);
    for (const auto &[name, picture] : picturesOf(applied, memory.switched)) {
        auto it = was.find(name);
        if (it == was.end() || it->second != picture)
            memory.set[name] = picture;
    }
    memory.screen = applied.screen;
}

void rememberSeen(LayoutMemory &memory, const DisplayLayout &now)
{
    memory.screen = now.screen;
}

namespace {

// Millimetres that somebody else's resize left as they were (xrandr -s does)
// are brought to the start's dots per millimetre.
void freshenMillimetres(LayoutPlan &plan, const LayoutMemory &memory, const DisplayLayout &now)
{
    LayoutScreen &screen = plan.target.screen;
    if (now.screen.pixels == memory.screen.pixels || now.screen.mm != memory.screen.mm
        || screen.pixels != now.screen.pixels)
        return;
    const LayoutSize mm = mmKeepingDpi(memory.start.screen, screen.pixels);
    if (mm == screen.mm)
        return;
    note(plan, false, "The screen was resized to %dx%d with its millimetres left at %dx%d: %dx%d mm, as at the start",
         screen.pixels.width, screen.pixels.height, screen.mm.width, screen.mm.height, mm.width, mm.height);
    screen.mm = mm;
}

} // namespace

LayoutPlan planWhileRunning(const LayoutMemory &memory, const DisplayLayout &now)
{
    LayoutPlan plan = unchanged(now);
    const LayoutCrtc *primary = now.crtcOf(memory.switched);
    auto set = memory.set.find(memory.switched);
    const bool ours =
        primary && set != memory.set.end() && sameMode(pictureOf(now, *primary, primary->x, primary->y), set->second);
    bool changed = false;
    if (ours) {
        const LayoutRect p = now.rect(*primary);
        for (const LayoutCrtc &other : now.crtcs) {
            if (other.id == primary->id || !other.lit() || other.x != p.x || other.y != p.y)
                continue;
            const LayoutRect r = now.rect(other);
            if (r.width == p.width && r.height == p.height)
                continue;
            // One the lab set itself and that still couldn't follow won't now.
            auto known = memory.set.find(leadName(now, other));
            if (known != memory.set.end() && known->second == pictureOf(now, other, p.x, p.y))
                continue;
            const std::string names = namesOf(now, other);
            if (const LayoutMode *m =
                    nearestMode(now, other, {p.width, p.height}, other.rotation, rateOf(now, other))) {
                plan.target.crtc(other.id)->mode = m->id;
                changed = true;
                note(plan, false, "%s came in as a mirror of %s: it follows it to %s", names.c_str(),
                     memory.switched.c_str(), m->name.c_str());
            } else {
                note(plan, false, "%s came in as a mirror of %s, but offers no %dx%d mode", names.c_str(),
                     memory.switched.c_str(), p.width, p.height);
            }
        }
    }
    if (changed && !fitScreen(plan, memory.start.screen)) {
        plan.target = now;
        plan.possible = false;
    }
    freshenMillimetres(plan, memory, now);
    return plan;
}

namespace {

enum class Side { None, Same, Right, Left, Below, Above };

// How `rect` lies against `other`: at the same corner (a mirror), touching
// one of its sides along some length, or neither.
Side sideOf(const LayoutRect &rect, const LayoutRect &other)
{
    if (rect.x == other.x && rect.y == other.y)
        return Side::Same;
    const bool alongY = rect.y < other.bottom() && other.y < rect.bottom();
    const bool alongX = rect.x < other.right() && other.x < rect.right();
    if (alongY && rect.x == other.right())
        return Side::Right;
    if (alongY && rect.right() == other.x)
        return Side::Left;
    if (alongX && rect.y == other.bottom())
        return Side::Below;
    if (alongX && rect.bottom() == other.y)
        return Side::Above;
    return Side::None;
}

bool overlaps(const LayoutRect &a, const LayoutRect &b)
{
    return a.x < b.right() && b.x < a.right() && a.y < b.bottom() && b.y < a.bottom();
}

struct Placement {
    const LayoutCrtc *now = nullptr;
    LayoutRect was;
    LayoutCrtc target;
    bool placed = false;
};

} // namespace

LayoutPlan planRestore(const LayoutMemory &memory, const DisplayLayout &now)
{
    LayoutPlan plan = unchanged(now);
    const DisplayLayout &start = memory.start;
    const std::string &name = memory.switched;
    const LayoutCrtc *primary = now.crtcOf(name);
    const LayoutCrtc *primaryAtStart = start.crtcOf(name);
    if (!primary || !primaryAtStart) {
        plan.complete = false;
        note(plan, false, "%s is off: the arrangement is left as the user made it", name.c_str());
        return plan;
    }
    const OutputPicture primaryNow = pictureOf(now, *primary, primary->x, primary->y);
    const OutputPicture primaryStart = pictureOf(start, *primaryAtStart, primaryAtStart->x, primaryAtStart->y);
    auto set = memory.set.find(name);
    if (!(set != memory.set.end() && sameMode(primaryNow, set->second)) && !sameMode(primaryNow, primaryStart)) {
        plan.complete = false;
        note(plan, false, "%s was changed by hand: the arrangement is left as the user made it", name.c_str());
        return plan;
    }

    const auto startPictures = picturesOf(start, name);
    std::vector<Placement> placements;
    Placement *p = nullptr;
    for (const LayoutCrtc &c : now.crtcs) {
        if (c.lit() && now.mode(c.mode))
            placements.push_back({&c, now.rect(c), c, false});
    }
    for (Placement &placement : placements) {
        if (placement.now == primary)
            p = &placement;
    }
    const LayoutMode &startMode = *start.mode(primaryAtStart->mode);
    p->target.rotation = primaryAtStart->rotation;
    if (const LayoutMode *m = startModeNow(plan, now, *primary, startMode, true))
        p->target.mode = m->id;
    p->placed = true;
    auto targetRect = [&](const Placement &placement) { return plan.target.rect(placement.target); };
    const LayoutRect primaryRect = targetRect(*p);

    // The outputs as the lab left them go back to their start places; the
    // others are placed from what they touch.
    std::vector<Placement *> others;
    for (Placement &placement : placements) {
        if (&placement == p)
            continue;
        const std::string lead = leadName(now, *placement.now);
        const OutputPicture picture = pictureOf(now, *placement.now, primary->x, primary->y);
        auto was = startPictures.find(lead);
        auto known = memory.set.find(lead);
        const bool asLeft = was != startPictures.end() && known != memory.set.end() && known->second == picture;
        if (!asLeft) {
            others.push_back(&placement);
            continue;
        }
        const LayoutCrtc &atStart = *start.crtcOf(lead);
        const bool mirror = was->second.dx == 0 && was->second.dy == 0;
        placement.target.rotation = atStart.rotation;
        const LayoutMode *m = startModeNow(plan, now, *placement.now, *start.mode(atStart.mode), !mirror);
        if (!m && mirror)
            m = nearestMode(now, *placement.now, {primaryRect.width, primaryRect.height}, atStart.rotation,
                            was->second.rate);
        if (m)
            placement.target.mode = m->id;
        else if (mirror)
            note(plan, true, "%s can't mirror %s at %dx%d: it keeps the mode it has", lead.c_str(), name.c_str(),
                 primaryRect.width, primaryRect.height);
        placement.target.x = primaryRect.x + was->second.dx;
        placement.target.y = primaryRect.y + was->second.dy;
        placement.placed = true;
    }
    for (Placement *placement : others) {
        if (placement->was.x != p->was.x || placement->was.y != p->was.y)
            continue;
        // A mirror that came in ends mirrored at the restored mode.
        if (const LayoutMode *m = nearestMode(now, *placement->now, {primaryRect.width, primaryRect.height},
                                              placement->now->rotation, rateOf(now, *placement->now)))
            placement->target.mode = m->id;
        else
            note(plan, true, "%s can't mirror %s at %dx%d: it keeps the mode it has",
                 namesOf(now, *placement->now).c_str(), name.c_str(), primaryRect.width, primaryRect.height);
    }

    // From the switched output outwards, each output keeps to the side of
    // the one it touches.
    for (bool progress = true; progress;) {
        progress = false;
        for (Placement *placement : others) {
            if (placement->placed)
                continue;
            std::vector<Placement *> anchors{p};
            for (Placement &candidate : placements) {
                if (candidate.placed && &candidate != p)
                    anchors.push_back(&candidate);
            }
            for (Placement *anchor : anchors) {
                const Side side = sideOf(placement->was, anchor->was);
                if (side == Side::None)
                    continue;
                const LayoutRect to = targetRect(*anchor);
                const LayoutRect size = targetRect(*placement);
                LayoutCrtc &t = placement->target;
                t.x = to.x + (placement->was.x - anchor->was.x);
                t.y = to.y + (placement->was.y - anchor->was.y);
                if (side == Side::Same)
                    t.x = to.x, t.y = to.y;
                else if (side == Side::Right)
                    t.x = to.right();
                else if (side == Side::Left)
                    t.x = to.x - size.width;
                else if (side == Side::Below)
                    t.y = to.bottom();
                else
                    t.y = to.y - size.height;
                placement->placed = progress = true;
                break;
            }
        }
    }
    // One left apart keeps its place beside the switched output, unless the
    // restored sizes would make it overlap: then it moves with its edge.
    const int dx = primaryRect.width - p->was.width;
    const int dy = primaryRect.height - p->was.height;
    for (Placement *placement : others) {
        if (placement->placed)
            continue;
        LayoutCrtc &t = placement->target;
        t.x = placement->was.x - p->was.x + primaryRect.x;
        t.y = placement->was.y - p->was.y + primaryRect.y;
        const bool overlapping = std::any_of(placements.begin(), placements.end(), [&](const Placement &o) {
            return o.placed && overlaps(targetRect(o), targetRect(*placement));
        });
        if (overlapping) {
            if (placement->was.x >= p->was.right())
                t.x += dx;
            if (placement->was.y >= p->was.bottom())
                t.y += dy;
        }
        placement->placed = true;
    }

    // The switched output back in its start corner, unless an output that
    // came in left of or above it needs the room.
    int shiftX = primaryAtStart->x - p->target.x;
    int shiftY = primaryAtStart->y - p->target.y;
    for (const Placement &placement : placements) {
        shiftX = std::max(shiftX, -placement.target.x);
        shiftY = std::max(shiftY, -placement.target.y);
    }
    for (Placement &placement : placements) {
        placement.target.x += shiftX;
        placement.target.y += shiftY;
        *plan.target.crtc(placement.target.id) = placement.target;
    }

    if (start.primary != 0) {
        const LayoutOutput *wasPrimary = start.output(start.primary);
        const LayoutOutput *primaryNowOutput = wasPrimary ? now.output(wasPrimary->name) : nullptr;
        if (primaryNowOutput && primaryNowOutput->connected)
            plan.target.primary = primaryNowOutput->id;
    }

    // Everything back as it was: the screen too, even where it was larger
    // than its outputs.
    const bool asAtStart = picturesOf(plan.target, name) == startPictures && primaryAtStart->x == p->target.x
                           && primaryAtStart->y == p->target.y
                           && std::all_of(startPictures.begin(), startPictures.end(), [&](const auto &entry) {
                                  const LayoutOutput *o = now.output(entry.first);
                                  const LayoutOutput *s = start.output(entry.first);
                                  return o && s && o->crtc == s->crtc;
                              });
    if (asAtStart) {
        plan.target.screen.pixels = start.screen.pixels;
        plan.target.screen.mm = start.screen.mm;
    } else if (!fitScreen(plan, start.screen)) {
        plan.target = now;
        plan.possible = false;
        plan.complete = false;
        plan.notes.back().text = "The display was not put back: " + plan.notes.back().text;
    }
    return plan;
}
