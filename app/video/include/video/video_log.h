#pragma once
// The video folder's log category ("kx.video"), on the one sink of Qt's message handler.
#include <QLoggingCategory>

namespace kx::app {

Q_DECLARE_LOGGING_CATEGORY(kxVideoLog)

}  // namespace kx::app
