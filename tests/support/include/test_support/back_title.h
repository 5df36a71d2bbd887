#pragma once
// The check of a navigation bar whose back button is named after the screen below (a title a
// peer may have set, of any length): the screen's own title shows whole in its place, and the
// back button keeps to the room the title leaves it, showing the title below whole, cut with
// "…" (enough of it to say something), "返回" or the chevron alone.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "platform/label.h"
#include "platform/navigation_controller.h"

namespace kx_test {

inline ::testing::AssertionResult titleKeepsItsPlace(platform::NavigationBar* bar,
                                                     const QString& backTitle) {
    if (!bar) return ::testing::AssertionFailure() << "no bar";
    const auto* title = qobject_cast<const platform::Label*>(bar->titleLabel());
    if (!title || !title->isVisible()) return ::testing::AssertionFailure() << "no title shown";
    if (title->isTruncated())
        return ::testing::AssertionFailure() << "the title \"" << title->text().toStdString()
                                             << "\" is cut to " << title->width() << " px";
    const QPushButton* back = bar->backButton();
    if (!back->isVisible()) return ::testing::AssertionSuccess();
    const int titleWidth = QFontMetrics(title->font()).horizontalAdvance(title->text());
    const int titleLeft = title->geometry().center().x() - titleWidth / 2;
    if (back->geometry().right() >= titleLeft)
        return ::testing::AssertionFailure()
               << "the back button reaches " << back->geometry().right()
               << " px, the title begins at " << titleLeft << " px";
    if (back->geometry().left() < 0)
        return ::testing::AssertionFailure() << "the back button begins outside the bar";
    const QString shown = back->text();
    const QString whole = QStringLiteral("‹ ") + platform::literalButtonText(backTitle);
    if (shown == whole || shown == QStringLiteral("‹ 返回") || shown == QStringLiteral("‹"))
        return ::testing::AssertionSuccess();
    if (shown.endsWith(QStringLiteral("…"))) {
        const QString kept = shown.chopped(1);
        if (kept.size() >= 4 && whole.startsWith(kept)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the back button says \"" << shown.toStdString()
           << "\": neither the title below, nor its start with \"…\", nor \"返回\"";
}

}  // namespace kx_test
