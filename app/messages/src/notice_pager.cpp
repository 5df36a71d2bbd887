/*
 * Fetches notices page by page into a list model and emits loaded or failed. Every fetch goes
 * through request(), which tags the call with the current generation; reloads and resets raise
 * that number, so replies to earlier requests are dropped without touching the rows or the page.
 */
#include "messages/notice_pager.h"

#include "core/reply_document.h"
#include "core/request_failure.h"
#include "messages/notice_operations.h"

namespace kx::app {

KXNoticePager::KXNoticePager(const KXAppContext& context, QString operationName, KXNoticeKind kind,
                             const char* markKey, KXNoticeListModel::Shape shape,
                             PageOperation operation, QObject* parent)
    : QObject(parent),
      context_(context),
      operationName_(std::move(operationName)),
      kind_(kind),
      markKey_(markKey),
      operation_(std::move(operation)),
      model_(shape) {}

void KXNoticePager::reload() {
    // The rows stay until the reply replaces them: so does their page, should it fail.
    reloadFromFirstPage(page_);
}

void KXNoticePager::clearAndReload() {
    model_.replace({});
    reloadFromFirstPage(1);
}

void KXNoticePager::reloadFromFirstPage(qint64 pageOnFailure) {
    // Raised before request() captures it, so replies still under way no longer match. With page_
    // at 4, reload() asks for page 1: a reply with rows leaves page_ at 2, a failure puts 4 back.
    ++generation_;
    page_ = 1;
    request(true, pageOnFailure);
}

void KXNoticePager::resetWithoutRequest() {
    ++generation_;
    page_ = 1;
}

void KXNoticePager::loadMore() {
    request(false, page_);
}

void KXNoticePager::request(bool replace, qint64 pageOnFailure) {
    const qint64 generation = generation_;
    ++pending_;
    context_.web().send(
        operation_(page_), this,
        [this, generation, replace, pageOnFailure](const KXReplyDocument& reply) {
            // Counted down before the generation test, so that dropped replies do not leave
            // pending_ too high.
            --pending_;
            if (generation != generation_) return;  // a reload started since
            const auto read = noticesFromReply(reply, operationName_, kind_);
            // A reply that cannot be read is no empty page: the rows and the page stay.
            if (!read) {
                page_ = pageOnFailure;
                emit failed(unreadableReplyText());
                return;
            }
            const auto& items = *read;
            if (replace)
                model_.replace(items);
            else
                model_.append(items);
            // An empty reply keeps page_, so the next loadMore() asks for the same page again.
            if (!items.isEmpty()) ++page_;
            if (!model_.isEmpty() && model_.notice(0))
                raiseLastFetchMark(context_.settings(), markKey_, model_.notice(0)->dayTime);
            emit loaded(int(items.size()), replace);
        },
        [this, generation, pageOnFailure](const QString& description) {
            --pending_;
            if (generation != generation_) return;
            page_ = pageOnFailure;
            emit failed(description);
        });
}

}  // namespace kx::app
