#pragma once
// Checks of texts the chat screens share.
#include <QString>

namespace kx::app {

// True when the whole text is one or more characters from U+4E00 to U+9FA5.
bool veskIsChinese(const QString& text);

}  // namespace kx::app
