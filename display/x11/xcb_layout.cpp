// SPDX-License-Identifier: GPL-3.0-or-later
#include "xcb_layout.h"
#include "base/logging.h"
#include "display/display_scale.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

RandrSession::RandrSession(const XcbConnection &connection) : connection_(connection.get())
{
    if (!connection.ok())
        return;
    root_ = connection.screen()->root;
    firstRoot_ = connection.firstScreen()->root;
    mm_ = {connection.screen()->width_in_millimeters, connection.screen()->height_in_millimeters};
    const xcb_query_extension_reply_t *extension = xcb_get_extension_data(connection_, &xcb_randr_id);
    if (!extension || !extension->present)
        return;
    firstEvent_ = extension->first_event;
    firstError_ = extension->first_error;
    // CRTCs and outputs came with RandR 1.2, the primary output with 1.3.
    auto version =
        takeReply(xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 3), nullptr),
                  nullptr, firstError_);
    if (!version)
        return;
    major_ = version->major_version;
    minor_ = version->minor_version;
    randr_ = major_ > 1 || (major_ == 1 && minor_ >= 2);
}

namespace {

LayoutMode modeOf(const xcb_randr_mode_info_t &info, std::string name)
{
    return {info.id,        std::move(name), info.width,  info.height,
            info.dot_clock, info.htotal,     info.vtotal, info.mode_flags};
}

bool sameCrtc(const LayoutCrtc &a, const LayoutCrtc &b)
{
    return a.mode == b.mode && (!a.lit() || (a.x == b.x && a.y == b.y && a.rotation == b.rotation))
           && a.outputs == b.outputs;
}

} // namespace

bool RandrSession::read(DisplayLayout &layout)
{
    if (!randr_)
        return false;
    const bool hasPrimary = major_ > 1 || minor_ >= 3;
    // Every request goes out before the first reply is awaited: two waits for
    // the server in all, however many outputs it has.
    auto resourcesCookie = xcb_randr_get_screen_resources_current(connection_, root_);
    auto rangeCookie = xcb_randr_get_screen_size_range(connection_, root_);
    auto geometryCookie = xcb_get_geometry(connection_, root_);
    xcb_randr_get_output_primary_cookie_t primaryCookie{};
    if (hasPrimary)
        primaryCookie = xcb_randr_get_output_primary(connection_, root_);

    xcb_generic_error_t *error = nullptr;
    auto resources = takeReply(xcb_randr_get_screen_resources_current_reply(connection_, resourcesCookie, &error),
                               error, firstError_);
    auto range = takeReply(xcb_randr_get_screen_size_range_reply(connection_, rangeCookie, &error), error, firstError_);
    auto geometry = takeReply(xcb_get_geometry_reply(connection_, geometryCookie, &error), error, firstError_);
    XcbReply<xcb_randr_get_output_primary_reply_t> primary;
    if (hasPrimary)
        primary = takeReply(xcb_randr_get_output_primary_reply(connection_, primaryCookie, &error), error, firstError_);
    if (!resources || !geometry)
        return false;
    configTimestamp_ = resources->config_timestamp;

    const xcb_randr_crtc_t *crtcIds = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int crtcCount = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    const xcb_randr_output_t *outputIds = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_crtc_info_cookie_t> crtcCookies;
    std::vector<xcb_randr_get_output_info_cookie_t> outputCookies;
    for (int i = 0; i < crtcCount; ++i)
        crtcCookies.push_back(xcb_randr_get_crtc_info(connection_, crtcIds[i], configTimestamp_));
    for (int i = 0; i < outputCount; ++i)
        outputCookies.push_back(xcb_randr_get_output_info(connection_, outputIds[i], configTimestamp_));

    DisplayLayout result;
    const xcb_randr_mode_info_t *modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    const int modeCount = xcb_randr_get_screen_resources_current_modes_length(resources.get());
    const auto *names = reinterpret_cast<const char *>(xcb_randr_get_screen_resources_current_names(resources.get()));
    const int namesLength = xcb_randr_get_screen_resources_current_names_length(resources.get());
    int offset = 0;
    for (int i = 0; i < modeCount; ++i) {
        const int length = std::min<int>(modes[i].name_len, namesLength - offset);
        result.modes.push_back(modeOf(modes[i], std::string(names + offset, std::size_t(std::max(0, length)))));
        offset += std::max(0, length);
    }
    // A CRTC or an output the server no longer knows is left out.
    for (int i = 0; i < crtcCount; ++i) {
        auto info = takeReply(xcb_randr_get_crtc_info_reply(connection_, crtcCookies[std::size_t(i)], &error), error,
                              firstError_);
        if (!info)
            continue;
        LayoutCrtc crtc;
        crtc.id = crtcIds[i];
        crtc.mode = info->mode;
        crtc.x = info->x;
        crtc.y = info->y;
        crtc.rotation = info->rotation;
        crtc.rotations = info->rotations;
        const xcb_randr_output_t *outputs = xcb_randr_get_crtc_info_outputs(info.get());
        crtc.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(info.get()));
        result.crtcs.push_back(std::move(crtc));
    }
    for (int i = 0; i < outputCount; ++i) {
        auto info = takeReply(xcb_randr_get_output_info_reply(connection_, outputCookies[std::size_t(i)], &error),
                              error, firstError_);
        if (!info)
            continue;
        LayoutOutput output;
        output.id = outputIds[i];
        output.name.assign(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                           std::size_t(xcb_randr_get_output_info_name_length(info.get())));
        output.connected = info->connection == XCB_RANDR_CONNECTION_CONNECTED;
        output.crtc = info->crtc;
        const xcb_randr_crtc_t *crtcs = xcb_randr_get_output_info_crtcs(info.get());
        output.crtcs.assign(crtcs, crtcs + xcb_randr_get_output_info_crtcs_length(info.get()));
        const xcb_randr_mode_t *offered = xcb_randr_get_output_info_modes(info.get());
        output.modes.assign(offered, offered + xcb_randr_get_output_info_modes_length(info.get()));
        output.preferred = info->num_preferred;
        result.outputs.push_back(std::move(output));
    }
    result.primary = primary ? primary->output : 0;
    // A screen-change event that came before these replies tells the
    // millimetres they belong with.
    takeEvents(false);
    result.screen.pixels = {geometry->width, geometry->height};
    result.screen.mm = mm_;
    if (range) {
        result.screen.minimum = {range->min_width, range->min_height};
        result.screen.maximum = {range->max_width, range->max_height};
    }
    layout = std::move(result);
    return true;
}

LayoutSize RandrSession::rootSize()
{
    if (!root_)
        return {};
    auto geometry =
        takeReply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr), nullptr, 0);
    return geometry ? LayoutSize{geometry->width, geometry->height} : LayoutSize{};
}

bool RandrSession::apply(const DisplayLayout &now, const DisplayLayout &target, std::vector<std::string> &failures)
{
    LayoutScreen screen = now.screen;
    auto setScreen = [&](LayoutSize pixels, LayoutSize mm) {
        if (pixels == screen.pixels && mm == screen.mm)
            return true;
        auto cookie = xcb_randr_set_screen_size_checked(connection_, root_, std::uint16_t(pixels.width),
                                                        std::uint16_t(pixels.height), std::uint32_t(mm.width),
                                                        std::uint32_t(mm.height));
        if (auto failure = failureOf(connection_, cookie, firstError_)) {
            failures.push_back("The screen was not resized to " + std::to_string(pixels.width) + 'x'
                               + std::to_string(pixels.height) + ": " + *failure);
            return false;
        }
        screen.pixels = pixels;
        screen.mm = mm;
        mm_ = mm;
        return true;
    };

    // A CRTC may never stick out of the screen: grow it first, shrink it
    // last. One side may grow while the other shrinks.
    const LayoutSize big{std::max(now.screen.pixels.width, target.screen.pixels.width),
                         std::max(now.screen.pixels.height, target.screen.pixels.height)};
    if (!setScreen(big, big == target.screen.pixels ? target.screen.mm : mmKeepingDpi(target.screen, big)))
        return false;

    DisplayLayout result = now;
    bool complete = true;
    std::vector<const LayoutCrtc *> changes;
    for (const LayoutCrtc &crtc : target.crtcs) {
        const LayoutCrtc *was = now.crtc(crtc.id);
        if (was && !sameCrtc(*was, crtc))
            changes.push_back(&crtc);
    }
    // The ones going off first, so that their outputs are free for others.
    std::stable_partition(changes.begin(), changes.end(), [](const LayoutCrtc *c) { return !c->lit(); });
    for (const LayoutCrtc *crtc : changes) {
        auto cookie = xcb_randr_set_crtc_config(
            connection_, crtc->id, XCB_CURRENT_TIME, configTimestamp_, std::int16_t(crtc->x), std::int16_t(crtc->y),
            crtc->mode, crtc->rotation, std::uint32_t(crtc->outputs.size()), crtc->outputs.data());
        xcb_generic_error_t *error = nullptr;
        std::string failure;
        auto reply =
            takeReply(xcb_randr_set_crtc_config_reply(connection_, cookie, &error), error, firstError_, &failure);
        if (reply && reply->status == XCB_RANDR_SET_CONFIG_SUCCESS) {
            *result.crtc(crtc->id) = *crtc;
            continue;
        }
        if (failure.empty())
            failure = "the server refused the configuration";
        const LayoutRect r = target.rect(*crtc);
        failures.push_back("CRTC " + std::to_string(crtc->id) + " was not set to " + std::to_string(r.width) + 'x'
                           + std::to_string(r.height) + " at " + std::to_string(r.x) + ',' + std::to_string(r.y) + ": "
                           + failure);
        complete = false;
    }
    if (target.primary != 0 && target.primary != now.primary) {
        auto cookie = xcb_randr_set_output_primary_checked(connection_, root_, target.primary);
        if (auto failure = failureOf(connection_, cookie, firstError_)) {
            failures.push_back("Output " + std::to_string(target.primary) + " was not made primary: " + *failure);
            complete = false;
        }
    }

    if (complete)
        return setScreen(target.screen.pixels, target.screen.mm);
    // What did change decides the screen's size.
    const LayoutSize extent = extentOf(result);
    const LayoutSize pixels{std::max(extent.width, screen.minimum.width),
                            std::max(extent.height, screen.minimum.height)};
    setScreen(pixels, pixels == target.screen.pixels ? target.screen.mm : mmKeepingDpi(target.screen, pixels));
    return false;
}

void RandrSession::watchChanges()
{
    if (!randr_)
        return;
    xcb_randr_select_input(connection_, root_,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE
                               | XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    xcb_flush(connection_);
}

void RandrSession::takeEvents(bool fromSocket)
{
    while (xcb_generic_event_t *event =
               fromSocket ? xcb_poll_for_event(connection_) : xcb_poll_for_queued_event(connection_)) {
        handle(*event);
        std::free(event);
    }
}

void RandrSession::handle(const xcb_generic_event_t &event)
{
    const int type = event.response_type & 0x7f;
    if (!randr_)
        return;
    if (type == firstEvent_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY) {
        const auto &change = reinterpret_cast<const xcb_randr_screen_change_notify_event_t &>(event);
        // The event shows the screen as the primary CRTC's rotation turns it.
        const bool turned = change.rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270);
        mm_ = turned ? LayoutSize{change.mheight, change.mwidth} : LayoutSize{change.mwidth, change.mheight};
        changeSeen_ = true;
    } else if (type == firstEvent_ + XCB_RANDR_NOTIFY) {
        changeSeen_ = true;
    }
}

bool RandrSession::takeChangeSeen()
{
    return std::exchange(changeSeen_, false);
}

bool RandrSession::isXWayland()
{
    // Announced from XWayland 23.1 on; older ones are told by their outputs.
    constexpr std::string_view extension = "XWAYLAND";
    auto announced =
        takeReply(xcb_query_extension_reply(
                      connection_, xcb_query_extension(connection_, extension.size(), extension.data()), nullptr),
                  nullptr, firstError_);
    if (announced && announced->present)
        return true;
    DisplayLayout layout;
    if (!read(layout))
        return false;
    // XWayland names its outputs XWAYLAND0…, or may take the compositor's
    // names, and marks them with its emulation property.
    if (std::any_of(layout.outputs.begin(), layout.outputs.end(),
                    [](const LayoutOutput &o) { return o.name.starts_with("XWAYLAND"); }))
        return true;
    constexpr std::string_view property = "RANDR Emulation";
    auto atom = takeReply(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 1, property.size(), property.data()), nullptr),
        nullptr, firstError_);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    std::vector<xcb_randr_list_output_properties_cookie_t> cookies;
    for (const LayoutOutput &o : layout.outputs)
        cookies.push_back(xcb_randr_list_output_properties(connection_, o.id));
    bool found = false;
    for (auto cookie : cookies) {
        auto list =
            takeReply(xcb_randr_list_output_properties_reply(connection_, cookie, nullptr), nullptr, firstError_);
        if (!list)
            continue;
        const xcb_atom_t *atoms = xcb_randr_list_output_properties_atoms(list.get());
        const int count = xcb_randr_list_output_properties_atoms_length(list.get());
        found = found || std::find(atoms, atoms + count, atom->atom) != atoms + count;
    }
    return found;
}

int RandrSession::xftDpi()
{
    return parseXftDpi(resourceManagerString(connection_, firstRoot_));
}

bool carryOut(RandrSession &session, const DisplayLayout &now, const LayoutPlan &plan)
{
    for (const PlanNote &note : plan.notes) {
        if (note.warning)
            qCWarning(lcDisplay, "%s", note.text.c_str());
        else
            qCDebug(lcDisplay, "%s", note.text.c_str());
    }
    if (plan.target == now)
        return true;
    std::vector<std::string> failures;
    const bool done = session.apply(now, plan.target, failures);
    for (const std::string &failure : failures)
        qCWarning(lcDisplay, "%s", failure.c_str());
    return done;
}
