#pragma once
// The chat kit's log category ("kx.chatkit"), on the one sink of Qt's message handler.
#include <QLoggingCategory>

namespace kx::app {

Q_DECLARE_LOGGING_CATEGORY(kxChatkitLog)

}  // namespace kx::app
