#pragma once
// The app half logs through Qt's message handler, one sink for every category; each platform
// facility writes under "kx.platform". Secrets (passwords, keychain items) are never logged.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(kxPlatformLog)
