/*
 * Shows the system messages as a paged notice list. The pager fetches and holds the items, the
 * proxy presents its model to the table, and the pager's results are passed on as this screen's
 * signals.
 */
#include "messages/ui/system_notice_view_controller.h"

#include "messages/notice_operations.h"
#include "platform/table_view.h"

namespace kx::app {

KXSystemNoticeViewController::KXSystemNoticeViewController(const KXAppContext& context,
                                                           QWidget* parent)
    : KXAnalyticsScreen(parent),
      context_(context),
      pager_(makeNoticeListPager(context, QStringLiteral("GetSystemMsg"),
                                 KXNoticeKind::systemMessage, kLastSysMsgTimeKey,
                                 &getSystemMsgOperation, this)),
      proxy_(new KXNoticeTableProxy(&pager_->model(), this)) {
    // views_ is handed over by address because it is filled only later, in viewDidLoad.
    watchNoticeListPager(
        this, pager_, &views_, [this](int items) { emit messagesShown(items); },
        [this](const QString& description) { emit messagesFailed(description); });
}

KXSystemNoticeViewController::~KXSystemNoticeViewController() {
    // Detached first, so the table does not use the proxy during teardown; the table is null if
    // the view never loaded.
    if (views_.table) views_.table->setModel(nullptr);
}

void KXSystemNoticeViewController::viewDidLoad() {
    setTitle(QStringLiteral("系统消息"));
    navigationItem()->setTitle(QStringLiteral("系统消息"));
    // A thumbnail opens nothing here.
    views_ = buildNoticeListTable(this, pager_, proxy_, context_.images(), nullptr);
    pager_->reload();
}

}  // namespace kx::app
