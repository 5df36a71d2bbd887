/*
 * Builds a node's store list and its sectioned array the same way: an input is taken from the
 * node, the views are computed from it, and both are applied together. The flag is false for the
 * list and true for the sections.
 */
#include "core/group_node.h"

#include "core/store_views.h"

namespace kx::app {

QList<std::shared_ptr<KXGroupNode>> KXGroupNode::storesList() const {
    const KXStoreViewsInput input = KXStoreViewsInput::of(*this);
    return applyStoresList(input, computeStoreViews(input, false));
}

QStringList KXGroupNode::sectionKeys() {
    // Made once: every store screen asks for them.
    static const QStringList keys = [] {
        // The order is letters, "#", then digits: "A" is at 0, "#" at 26 and "0" at 27.
        QStringList made;
        for (char c = 'A'; c <= 'Z'; ++c) made << QString(QLatin1Char(c));
        made << QStringLiteral("#");
        for (char c = '0'; c <= '9'; ++c) made << QString(QLatin1Char(c));
        return made;
    }();
    return keys;
}

QList<QList<std::shared_ptr<KXGroupNode>>> KXGroupNode::sectionArray() const {
    const KXStoreViewsInput input = KXStoreViewsInput::of(*this);
    return applySectionArray(input, computeStoreViews(input, true));
}

}  // namespace kx::app
