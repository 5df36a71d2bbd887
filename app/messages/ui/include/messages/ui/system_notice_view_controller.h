#pragma once
// The system messages `KXSystemNoticeViewController`: the service's system messages page by
// page in the announcement rows (thumbnails shown, taps on them do nothing); pull down to reload,
// pull up for the next page. Each reply raises "kLastSysMsgTime".
#include "core/app_context.h"
#include "core/ui/analytics_screen.h"
#include "messages/notice_pager.h"
#include "messages/ui/affiche_rows.h"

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
    platform::TableView* tableView() const { return table_; }
    platform::RefreshControl* refreshHeader() const { return header_; }
    platform::RefreshControl* loadMoreFooter() const { return footer_; }

signals:
    void messagesShown(int items);
    void messagesFailed(const QString& description);

protected:
    void viewDidLoad() override;

private:
    void stopIndicators();

    KXAppContext context_;
    KXNoticePager* pager_;
    KXNoticeTableProxy* proxy_;
    platform::TableView* table_ = nullptr;
    platform::RefreshControl* header_ = nullptr;
    platform::RefreshControl* footer_ = nullptr;
};

}  // namespace kx::app
