// SPDX-License-Identifier: GPL-3.0-or-later
#include "desktop/linux/font_preload.h"

#include <fontconfig/fontconfig.h>
#include <system_error>

FontConfigurationPreload::FontConfigurationPreload()
{
    try {
        loader_ = std::thread([] { FcInit(); });
    } catch (const std::system_error &) {
        // The first text loads it on its own thread.
    }
}

FontConfigurationPreload::~FontConfigurationPreload()
{
    wait();
}

void FontConfigurationPreload::wait()
{
    if (loader_.joinable())
        loader_.join();
}
