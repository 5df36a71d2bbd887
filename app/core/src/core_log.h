#pragma once
// The app core's log category ("kx.app"), on the one sink of Qt's message handler.
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(kxAppLog)
