#pragma once
// System version texts compared as versions: "10.0" is later than "7.0".
#include <QString>

namespace kx::app {

// Negative, 0 or positive as `a` is earlier than, the same as or later than `b`; each text is
// read as dot-separated numbers (missing parts are 0, a part that is not a number counts as 0).
int compareSystemVersions(const QString& a, const QString& b);

}  // namespace kx::app
