#pragma once
// The chat folder's log category ("kx.chat"), on the one sink of Qt's message handler.
#include <QLoggingCategory>

namespace kx::app {

Q_DECLARE_LOGGING_CATEGORY(kxChatLog)

}  // namespace kx::app
