#include "chat/vk_realtime_search.h"

namespace kx::app {

bool VKRealtimeSearchString(const QString& search, const QString& text) {
    if (search.isNull() || text.isNull()) return false;
    if (search.isEmpty()) return true;
    if (text.isEmpty()) return false;
    return text.toLower().contains(search.toLower());
}

VKRealtimeSearchModel::VKRealtimeSearchModel(QObject* parent) : QSortFilterProxyModel(parent) {}

void VKRealtimeSearchModel::setSearchRole(int role) {
    role_ = role;
    invalidateFilter();
}

void VKRealtimeSearchModel::setSearchText(const QString& text) {
    if (text == search_) return;
    search_ = text;
    invalidateFilter();
}

bool VKRealtimeSearchModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
    if (search_.isEmpty()) return true;
    const QModelIndex index = sourceModel()->index(row, 0, parent);
    const QString text = sourceModel()->data(index, role_).toString();
    return VKRealtimeSearchString(search_, text.isNull() ? QStringLiteral("") : text);
}

}  // namespace kx::app
