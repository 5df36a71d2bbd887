#include "core/group_node.h"

#include "core/store_views.h"

namespace kx::app {

QList<std::shared_ptr<KXGroupNode>> KXGroupNode::storesList() const {
    const KXStoreViewsInput input = KXStoreViewsInput::of(*this);
    return applyStoresList(input, computeStoreViews(input, false));
}

QStringList KXGroupNode::sectionKeys() {
    QStringList keys;
    for (char c = 'A'; c <= 'Z'; ++c) keys << QString(QLatin1Char(c));
    keys << QStringLiteral("#");
    for (char c = '0'; c <= '9'; ++c) keys << QString(QLatin1Char(c));
    return keys;
}

QList<QList<std::shared_ptr<KXGroupNode>>> KXGroupNode::sectionArray() const {
    const KXStoreViewsInput input = KXStoreViewsInput::of(*this);
    return applySectionArray(input, computeStoreViews(input, true));
}

}  // namespace kx::app
