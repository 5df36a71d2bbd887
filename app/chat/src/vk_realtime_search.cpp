#include "chat/vk_realtime_search.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRunnable>

namespace kx::app {

bool VKRealtimeSearchString(const QString& search, const QString& text) {
    if (search.isNull() || text.isNull()) return false;
    if (search.isEmpty()) return true;
    if (text.isEmpty()) return false;
    return text.toLower().contains(search.toLower());
}

VKRealtimeSearchModel::VKRealtimeSearchModel(QObject* parent) : QSortFilterProxyModel(parent) {
    queue_.setMaxThreadCount(1);
    queue_.setObjectName(QStringLiteral("cn.realtimeSearch.queue"));
}

VKRealtimeSearchModel::~VKRealtimeSearchModel() {
    alive_.reset();
    queue_.clear();
    queue_.waitForDone();
}

void VKRealtimeSearchModel::setSourceModel(QAbstractItemModel* source) {
    if (sourceModel()) disconnect(sourceModel(), nullptr, this, nullptr);
    // Connected before the base's own handlers: the shown matches stop counting for a list
    // that is about to change before the base asks about its rows.
    if (source) {
        for (auto signal : {&QAbstractItemModel::rowsAboutToBeInserted,
                            &QAbstractItemModel::rowsAboutToBeRemoved})
            connect(source, signal, this, [this] { sourceChanging(); });
        connect(source, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] { sourceChanging(); });
        connect(source, &QAbstractItemModel::layoutAboutToBeChanged, this,
                [this] { sourceChanging(); });
        connect(source, &QAbstractItemModel::rowsAboutToBeMoved, this,
                [this] { sourceChanging(); });
        connect(source, &QAbstractItemModel::dataChanged, this, [this] { sourceChanging(); });
    }
    sourceChanging();
    QSortFilterProxyModel::setSourceModel(source);
}

void VKRealtimeSearchModel::setSearchRole(int role) {
    role_ = role;
    sourceChanging();
    invalidateFilter();
}

void VKRealtimeSearchModel::setSearchText(const QString& text) {
    if (text == search_) return;
    search_ = text;
    if (search_.isEmpty()) {
        // Every row: nothing to match.
        ++generation_;
        applied_.clear();
        matched_.clear();
        invalidateFilter();
        if (running_) {
            running_ = 0;
            emit searchFinished();
        }
        return;
    }
    startSearch();
}

void VKRealtimeSearchModel::sourceChanging() {
    ++sourceRevision_;
    // The list changes: searched again once it has (the base handles the change first).
    if (!search_.isEmpty())
        QMetaObject::invokeMethod(
            this,
            [this, revision = sourceRevision_] {
                if (revision == sourceRevision_ && !search_.isEmpty()) startSearch();
            },
            Qt::QueuedConnection);
}

void VKRealtimeSearchModel::startSearch() {
    QAbstractItemModel* source = sourceModel();
    // The copy the search reads: the rows' texts as they are now.
    QStringList texts;
    if (source) {
        const int rows = source->rowCount();
        texts.reserve(rows);
        for (int r = 0; r < rows; ++r) texts << source->index(r, 0).data(role_).toString();
    }
    const quint64 generation = ++generation_;
    const quint64 revision = sourceRevision_;
    const QString search = search_;
    running_ = 1;
    std::weak_ptr<int> alive = alive_;
    QPointer<VKRealtimeSearchModel> self(this);
    queue_.start(QRunnable::create([texts, search, generation, revision, alive, self] {
        std::vector<char> matched(size_t(texts.size()), 0);
        const QString lowered = search.toLower();
        for (int i = 0; i < texts.size(); ++i)
            matched[size_t(i)] = !texts[i].isEmpty() && texts[i].toLower().contains(lowered);
        if (alive.expired()) return;
        // Handed to the GUI thread through the application object, which outlives the model;
        // whether the model still exists is asked there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [matched = std::move(matched), search, generation, revision, self]() mutable {
                if (!self || generation != self->generation_) return;  // a newer search won
                if (revision != self->sourceRevision_) return;         // searched again already
                self->matched_ = std::move(matched);
                self->matchedRevision_ = revision;
                self->applied_ = search;
                self->running_ = 0;
                self->invalidateFilter();
                emit self->searchFinished();
            },
            Qt::QueuedConnection);
    }));
}

bool VKRealtimeSearchModel::filterAcceptsRow(int row, const QModelIndex& parent) const {
    if (applied_.isEmpty()) return true;
    if (matchedRevision_ == sourceRevision_ && !parent.isValid() && row >= 0 &&
        size_t(row) < matched_.size())
        return matched_[size_t(row)] != 0;
    // A row of a list that changed since: matched on the spot until the next result.
    const QModelIndex index = sourceModel()->index(row, 0, parent);
    const QString text = sourceModel()->data(index, role_).toString();
    return VKRealtimeSearchString(applied_, text.isNull() ? QStringLiteral("") : text);
}

}  // namespace kx::app
