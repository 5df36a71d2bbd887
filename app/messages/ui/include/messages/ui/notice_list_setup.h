#pragma once
// What the announcement list and the system messages set up alike: the pager of one kind of
// notice (one section per notice, rows as tall as the announcement rows), its answers ending the
// list's indicators (a failure also shown as an error on the screen), and the plain table of
// announcement rows over it, with pull-down reload and pull-up paging.
#include <QString>
#include <functional>

#include "core/app_context.h"
#include "messages/notice_operations.h"
#include "messages/notice_pager.h"
#include "messages/ui/affiche_rows.h"

class QWidget;

namespace platform {
class ImageLoader;
class RefreshControl;
class TableView;
}  // namespace platform

namespace kx::app {

// A notice list's widgets; none until its screen's view has loaded.
struct KXNoticeListViews {
    platform::TableView* table = nullptr;
    platform::RefreshControl* header = nullptr;
    platform::RefreshControl* footer = nullptr;

    // Ends the pull-down and load-more indicators that exist.
    void stopIndicators() const;
};

using KXNoticePageOperation = KXWebOperation (*)(const KXSoapCredentials& credentials, qint64 page);

// The pager of `kind`: "operationName" pages made by `operation` with the session's
// credentials, the newest time kept under `markKey`.
KXNoticePager* makeNoticeListPager(const KXAppContext& context, const QString& operationName,
                                   KXNoticeKind kind, const char* markKey,
                                   KXNoticePageOperation operation, QObject* parent);

// On each reply of `pager`, the indicators of `views` end and `shown(items)` follows; on a
// failure they end, its text shows as an error on `screen`, and `failed(text)` follows.
void watchNoticeListPager(QWidget* screen, KXNoticePager* pager, const KXNoticeListViews* views,
                          std::function<void(int items)> shown,
                          std::function<void(const QString& description)> failed);

// Fills `screen` with the table of the pager's rows through `proxy`, with the refresh header
// (a reload from page 1) and the load-more footer. A cell's thumbnail taps go to
// `cellDelegate` (null: they open nothing).
KXNoticeListViews buildNoticeListTable(QWidget* screen, KXNoticePager* pager,
                                       KXNoticeTableProxy* proxy, platform::ImageLoader& images,
                                       KXAfficheTableViewCellDelegate* cellDelegate);

}  // namespace kx::app
