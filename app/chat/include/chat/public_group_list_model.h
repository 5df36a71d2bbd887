#pragma once
// The public groups of the service, paged fifty at a time: a reload fetches the first page, and
// the table's `fetchMore` fetches the next one after the cursor, one fetch at a time. The
// footer's state tells what the end of the list shows. The search answers a typed group id from
// the loaded groups, else asks the server.
#include <QAbstractListModel>
#include <memory>
#include <vector>

#include "core/im_chat_manager.h"

namespace kx::app {

class PublicGroupListModel : public QAbstractListModel {
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;
    // What the footer shows.
    enum FooterState { initial = 0, moreAvailable = 1, loading = 2, noMore = 3, failed = 4 };
    enum Role { GroupIdRole = Qt::UserRole + 1, IsPublicRole };

    explicit PublicGroupListModel(ImChatManager& chat, QObject* parent = nullptr);

    // The first page afresh (the list and the cursor stay as they were on a failure).
    void reloadDataSource();
    const std::vector<std::shared_ptr<ImGroup>>& dataSource() const { return groups_; }
    std::shared_ptr<ImGroup> groupAt(int row) const;
    QString cursor() const { return cursor_; }
    int footerState() const { return footer_; }
    bool isGettingMore() const { return gettingMore_; }

    // The loaded group whose id equals `text` (case-sensitive), else the server's answer;
    // `searchFinished` tells whether one was found, `searchResult` holds it.
    void searchGroupId(const QString& text);
    std::shared_ptr<ImGroup> searchResult() const { return searchResult_; }

    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void footerStateChanged(int state);
    void loadingChanged(bool loading);
    void searchFinished(bool found);

private:
    void setFooter(int state);

    ImChatManager& chat_;
    std::vector<std::shared_ptr<ImGroup>> groups_;
    QString cursor_;
    int footer_ = initial;
    bool gettingMore_ = false;
    std::shared_ptr<ImGroup> searchResult_;
    std::uint64_t reloads_ = 0;  // a page of an earlier reload is dropped
};

}  // namespace kx::app
