// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Lets screen readers see the knob as a slider and the on/off button as a toggle.
void installBenchAccessibility();
