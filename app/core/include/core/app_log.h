#pragma once
// The app core's log category ("kx.app"), on the one sink of Qt's message handler.
#include <QLoggingCategory>

namespace kx::app {

Q_DECLARE_LOGGING_CATEGORY(kxAppLog)

}  // namespace kx::app
