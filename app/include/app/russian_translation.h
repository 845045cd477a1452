#pragma once

// Loads Qt's own Russian texts (context menus, message-box buttons), so the
// whole window speaks Russian. True when they were found.
bool installRussianQtTranslation();
