// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <thread>

// Reads the system's font configuration (some fifty files of XML and the
// font caches, several milliseconds) on a thread of its own, while the
// toolkit starts on the calling one. Whoever draws text first then finds it
// loaded. Waiting is needed only to keep the two from loading it twice; a
// thread that can't be created leaves the loading to the first text.
class FontConfigurationPreload {
public:
    FontConfigurationPreload();
    ~FontConfigurationPreload();
    FontConfigurationPreload(const FontConfigurationPreload &) = delete;
    FontConfigurationPreload &operator=(const FontConfigurationPreload &) = delete;

    // Returns once the configuration is loaded; safe to call more than once.
    void wait();

private:
    std::thread loader_;
};
