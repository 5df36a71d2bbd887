/*
 * Lists public groups page by page and looks up a single group by id. reloadDataSource fetches the
 * first page and replaces the rows; fetchMore appends further pages for as long as the service
 * returns a cursor. reloads_ counts the reloads, and each page request carries the count it
 * started with, so a page belonging to an older list is discarded. The footer state tells the view
 * whether more can come, is loading or has failed.
 */
#include "chat/public_group_list_model.h"

#include <QPointer>

namespace kx::app {

PublicGroupListModel::PublicGroupListModel(ImChatManager& chat, QObject* parent)
    : QAbstractListModel(parent), chat_(chat) {}

void PublicGroupListModel::setFooter(int state) {
    footer_ = state;
    emit footerStateChanged(state);
}

void PublicGroupListModel::reloadDataSource() {
    emit loadingChanged(true);
    const std::uint64_t reload = ++reloads_;
    // An empty cursor makes canFetchMore false, so no further page is asked for until the first
    // one has arrived.
    cursor_.clear();
    QPointer<PublicGroupListModel> self(this);
    chat_.fetchPublicGroups({}, kPageSize,
                            [self, reload](const ImCursorResult<std::shared_ptr<ImGroup>>& page,
                                           const std::optional<ImError>& e) {
                                if (!self || reload != self->reloads_) return;
                                emit self->loadingChanged(false);
                                // The rows already shown stay after a failure.
                                if (e) return self->setFooter(failed);
                                self->beginResetModel();
                                self->groups_ = page.list;
                                self->endResetModel();
                                self->cursor_ = page.cursor;
                                // A fetchMore overtaken by this reload has its answer discarded
                                // and cannot clear the flag itself.
                                self->gettingMore_ = false;
                                self->setFooter(page.cursor.isEmpty() ? noMore : moreAvailable);
                            });
}

bool PublicGroupListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !gettingMore_ && !cursor_.isEmpty();
}

void PublicGroupListModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    // Set before the request, so that canFetchMore turns down another page while this one is on
    // its way.
    gettingMore_ = true;
    setFooter(loading);
    const std::uint64_t reload = reloads_;
    QPointer<PublicGroupListModel> self(this);
    chat_.fetchPublicGroups(
        cursor_, kPageSize,
        [self, reload](const ImCursorResult<std::shared_ptr<ImGroup>>& page,
                       const std::optional<ImError>& e) {
            if (!self || reload != self->reloads_) return;
            self->gettingMore_ = false;
            // The cursor stays: showing the last row again retries.
            if (e) return self->setFooter(failed);
            // beginInsertRows needs a last row no smaller than the first, so an empty page is
            // skipped. With 20 rows and 5 new ones the range is 20 to 24.
            if (!page.list.empty()) {
                const int first = int(self->groups_.size());
                self->beginInsertRows({}, first, first + int(page.list.size()) - 1);
                self->groups_.insert(self->groups_.end(), page.list.begin(), page.list.end());
                self->endInsertRows();
            }
            self->cursor_ = page.cursor;
            self->setFooter(page.cursor.isEmpty() ? noMore : moreAvailable);
        });
}

void PublicGroupListModel::searchGroupId(const QString& text) {
    // A group already loaded answers at once, without a request or loadingChanged; only an exact
    // id matches.
    for (const auto& g : groups_)
        if (g->groupId == text) {
            searchResult_ = g;
            emit searchFinished(true);
            return;
        }
    emit loadingChanged(true);
    QPointer<PublicGroupListModel> self(this);
    chat_.searchPublicGroup(
        text, [self](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& e) {
            if (!self) return;
            emit self->loadingChanged(false);
            // An error and an answer without a group both end as a null searchResult_ and
            // searchFinished(false).
            self->searchResult_ = e ? nullptr : group;
            emit self->searchFinished(self->searchResult_ != nullptr);
        });
}

std::shared_ptr<ImGroup> PublicGroupListModel::groupAt(int row) const {
    return row >= 0 && row < int(groups_.size()) ? groups_[size_t(row)] : nullptr;
}

int PublicGroupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(groups_.size());
}

QVariant PublicGroupListModel::data(const QModelIndex& index, int role) const {
    const auto g = groupAt(index.row());
    if (!index.isValid() || !g) return {};
    switch (role) {
        case Qt::DisplayRole:
            return g->groupSubject.isEmpty() ? g->groupId : g->groupSubject;
        case GroupIdRole:
            return g->groupId;
        case IsPublicRole:
            return g->isPublic;
        default:
            return {};
    }
}

}  // namespace kx::app
