// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The restore after a lost connection: what a display mode of this process
// still has changed, published where restoreDisplayAfterConnectionLoss()
// finds it, and carried out through a connection of its own.

#include "display/display_layout.h"

#include <cstdint>
#include <string>

class PublishedRestore {
public:
    PublishedRestore() = default;
    ~PublishedRestore() { withdraw(); }
    PublishedRestore(const PublishedRestore &) = delete;
    PublishedRestore &operator=(const PublishedRestore &) = delete;

    // Replaces what this one published before. The process has one slot:
    // while another display mode holds it, nothing is published.
    void publish(const std::string &displayName, const LayoutMemory &memory);
    void withdraw();
    // Whether the exit path took what was last published, so that its
    // owner knows the memory is spent.
    bool taken() const;

private:
    struct Pending *published_ = nullptr;
    std::uint64_t serial_ = 0;
};
