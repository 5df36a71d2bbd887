#pragma once
// Paging of one message list against the web service: `page` starts at 1, a reload starts again
// from page 1 and its reply replaces the rows, a load-more asks for `page` and appends, and
// `page` grows only after a reply that held at least one item. Replies of requests made before
// the latest reload are dropped when they come (a generation count), so an old page never lands
// in a fresh list. After each applied reply the list's last-fetch mark rises to its first row's
// time. The pager owns its model and its requests (they end with it).
#include <QObject>
#include <QString>
#include <functional>

#include "core/app_context.h"
#include "core/notice_object.h"
#include "core/web_service_client.h"
#include "messages/notice_list_model.h"

namespace kx::app {

class KXNoticePager : public QObject {
    Q_OBJECT
public:
    // The operation that asks for one page.
    using PageOperation = std::function<KXWebOperation(qint64 page)>;

    KXNoticePager(const KXAppContext& context, QString operationName, KXNoticeKind kind,
                  const char* markKey, KXNoticeListModel::Shape shape, PageOperation operation,
                  QObject* parent = nullptr);

    KXNoticeListModel& model() { return model_; }
    const KXNoticeListModel& model() const { return model_; }
    qint64 page() const { return page_; }
    qint64 generation() const { return generation_; }
    // Requests sent and not answered yet (of any generation).
    int pending() const { return pending_; }

    // Page 1 afresh: the reply replaces the rows; earlier requests' replies are dropped.
    void reload();
    // The current page: the reply's items are appended.
    void loadMore();
    // Back to page 1 with nothing asked: replies still out are dropped and the rows stay.
    void resetWithoutRequest();
    // Page 1 afresh, as reload(), but the rows are emptied now.
    void clearAndReload();

signals:
    // A reply was applied: `items` rows came, replacing the list or added to it.
    void loaded(int items, bool replaced);
    // A request failed (transport or HTTP), or its reply cannot be read (unreadableReplyText());
    // the rows and the page stay.
    void failed(const QString& description);

private:
    // Asks for `page_`; a failure puts the page back to `pageOnFailure` (the one of the rows
    // that stay).
    void request(bool replace, qint64 pageOnFailure);
    void reloadFromFirstPage(qint64 pageOnFailure);

    KXAppContext context_;
    QString operationName_;
    KXNoticeKind kind_;
    const char* markKey_;
    PageOperation operation_;
    KXNoticeListModel model_;
    qint64 page_ = 1;
    qint64 generation_ = 0;
    int pending_ = 0;
};

}  // namespace kx::app
