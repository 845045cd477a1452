// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/display_scale.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace {
struct OutputProbe {
    wl_output *output = nullptr;
    WaylandOutput found;
};

void outputGeometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *, const char *,
                    int32_t)
{
}

void outputMode(void *data, wl_output *, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    if (flags & WL_OUTPUT_MODE_CURRENT)
        static_cast<OutputProbe *>(data)->found.modeSize = {static_cast<std::uint16_t>(std::clamp(width, 0, 65535)),
                                                            static_cast<std::uint16_t>(std::clamp(height, 0, 65535))};
}

void outputDone(void *, wl_output *) {}

void outputText(void *, wl_output *, const char *) {}

void outputScale(void *data, wl_output *, int32_t factor)
{
    static_cast<OutputProbe *>(data)->found.scale = std::max(1, factor);
}

const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone,
                                            outputScale,    outputText, outputText};

void registryGlobal(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
{
    auto *probe = static_cast<OutputProbe *>(data);
    if (probe->output || std::string_view(interface) != wl_output_interface.name)
        return;
    // Version 2 brings the scale.
    probe->output = static_cast<wl_output *>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min<uint32_t>(version, 2)));
    wl_output_add_listener(probe->output, &kOutputListener, probe);
}

void registryGlobalRemove(void *, wl_registry *, uint32_t) {}

const wl_registry_listener kRegistryListener = {registryGlobal, registryGlobalRemove};
} // namespace

WaylandOutput firstWaylandOutput(const char *displayName)
{
    wl_display *display = wl_display_connect(displayName);
    if (!display)
        return {};
    OutputProbe probe;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &probe);
    // The first round trip brings the globals, the second the output's events.
    wl_display_roundtrip(display);
    if (probe.output)
        wl_display_roundtrip(display);
    if (probe.output)
        wl_output_destroy(probe.output);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return probe.found;
}
