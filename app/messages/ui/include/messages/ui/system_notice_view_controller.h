#pragma once
// The system messages `KXSystemNoticeViewController`: the service's system messages page by
// page in the announcement rows (thumbnails shown, taps on them do nothing); pull down to reload,
// pull up for the next page. Each reply raises "kLastSysMsgTime".
#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "messages/notice_pager.h"
#include "messages/ui/affiche_rows.h"
#include "messages/ui/notice_list_setup.h"

namespace platform {
class RefreshControl;
class TableView;
}  // namespace platform

namespace kx::app {

class KXSystemNoticeViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXSystemNoticeViewController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXSystemNoticeViewController() override;

    KXNoticePager& pager() { return *pager_; }
    qint64 page() const { return pager_->page(); }
    platform::TableView* tableView() const { return views_.table; }
    platform::RefreshControl* refreshHeader() const { return views_.header; }
    platform::RefreshControl* loadMoreFooter() const { return views_.footer; }

signals:
    void messagesShown(int items);
    void messagesFailed(const QString& description);

protected:
    void viewDidLoad() override;

private:
    KXAppContext context_;
    KXNoticePager* pager_;
    KXNoticeTableProxy* proxy_;
    KXNoticeListViews views_;
};

}  // namespace kx::app
