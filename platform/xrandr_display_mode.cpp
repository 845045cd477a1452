#include "platform/display_mode.h"
// placeholder, replaced by the display work
namespace { struct NoDisplay : DisplayMode { ScreenSize currentSize() override { return {}; } void setResolution(std::uint16_t, std::uint16_t) override {} }; }
std::unique_ptr<DisplayMode> makeXRandrDisplayMode() { return std::make_unique<NoDisplay>(); }
std::unique_ptr<DisplayMode> makeXRandrDisplayMode(const char *) { return std::make_unique<NoDisplay>(); }
