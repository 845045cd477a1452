// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Loads Qt's own Russian texts (context menus, message-box buttons), so the
// whole window speaks Russian. True when they were found.
bool installRussianQtTranslation();
