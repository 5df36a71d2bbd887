/*
 * Tells whether a text is non-empty and lies wholly within U+4E00 to U+9FA5.
 */
#include "chatkit/vesk_text_checks.h"

namespace kx::app {

bool veskIsChinese(const QString& text) {
    if (text.isEmpty()) return false;
    for (const QChar c : text)
        if (c.unicode() < 0x4E00 || c.unicode() > 0x9FA5) return false;
    return true;
}

}  // namespace kx::app
