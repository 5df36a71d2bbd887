#include "messages/notice_pager.h"

#include "core/reply_document.h"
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
    ++generation_;
    page_ = 1;
    request(true);
}

void KXNoticePager::clearAndReload() {
    model_.replace({});
    reload();
}

void KXNoticePager::resetWithoutRequest() {
    ++generation_;
    page_ = 1;
}

void KXNoticePager::loadMore() {
    request(false);
}

void KXNoticePager::request(bool replace) {
    const qint64 generation = generation_;
    ++pending_;
    context_.web().send(
        operation_(page_), this,
        [this, generation, replace](const KXReplyDocument& reply) {
            --pending_;
            if (generation != generation_) return;  // a reload started since
            const auto items = noticesFromReply(reply, operationName_, kind_);
            if (replace)
                model_.replace(items);
            else
                model_.append(items);
            if (!items.isEmpty()) ++page_;
            if (!model_.isEmpty() && model_.notice(0))
                raiseLastFetchMark(context_.settings(), markKey_, model_.notice(0)->dayTime);
            emit loaded(int(items.size()), replace);
        },
        [this, generation](const QString& description) {
            --pending_;
            if (generation != generation_) return;
            emit failed(description);
        });
}

}  // namespace kx::app
