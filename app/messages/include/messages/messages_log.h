#pragma once
// The messages folder's log category ("kx.messages"), on the one sink of Qt's message handler.
#include <QLoggingCategory>

namespace kx::app {

Q_DECLARE_LOGGING_CATEGORY(kxMessagesLog)

}  // namespace kx::app
