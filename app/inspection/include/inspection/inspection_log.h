#pragma once
// The inspection folder's log category ("kx.inspection"), on the one sink of Qt's message handler.
#include <QLoggingCategory>

namespace kx::app {

Q_DECLARE_LOGGING_CATEGORY(kxInspectionLog)

}  // namespace kx::app
