/*
 * Shows server-rendered statistics and attendance pages in web views. Each screen builds its
 * address from the web service's base address, attaches watch() to the view and then starts the
 * load, so that overlays and the page signals follow the view's own start, finish and failure
 * signals. The people-flow screen keeps four views behind a menu and loads a page when it is
 * chosen; the other two screens hold a single view.
 */
#include "messages/ui/statistics_pages.h"

#include <QVBoxLayout>

#include "core/request_failure.h"
#include "core/web_service_client.h"
#include "messages/account_timing.h"
#include "messages/ui/menu_view.h"
#include "platform/http_client.h"
#include "platform/progress_overlay.h"
#include "platform/web_view.h"

namespace kx::app {

namespace {

// The order is that of the menu entries in KXAnalysisController, whose index picks the path.
const char* const kPeopleFlowPaths[] = {
    "/app/PeopleFlow/Statistics", "/app/PeopleFlow/Statistics/Tops",
    "/app/PeopleFlow/Statistics/Trend", "/app/PeopleFlow/PosStatistics/Add"};

}  // namespace

// An index outside the table is clamped to its ends: -1 gives the first path and 7 the last. The
// upper bound 3 has to follow the table's size. Base and path are simply joined, and since the
// path starts with a slash, the base should not end with one.
QUrl peopleFlowPageUrl(const QString& base, int index) {
    return QUrl(base + QLatin1String(kPeopleFlowPaths[qBound(0, index, 3)]));
}

QUrl hotSpotPageUrl(const QString& base) {
    return QUrl(base + QStringLiteral("/App/Hotspot/Statistics"));
}

QUrl attendanceHistoryPageUrl(const QString& base) {
    return QUrl(base + QStringLiteral("/App/Attendance/History/My"));
}

KXWebPageScreen::KXWebPageScreen(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {}

QString KXWebPageScreen::base() const {
    return context_.web().settings().baseAddress;
}

// Connect before the first load, or its start signal could be missed. With overlay false no
// spinner appears, but failures are still shown and both page signals are still emitted.
void KXWebPageScreen::watch(platform::WebView* view, bool overlay) {
    connect(view, &platform::WebView::didStartLoad, this, [this, overlay] {
        if (overlay)
            platform::showSpinner(this, QStringLiteral("正在加载..."),
                                  platform::ProgressOverlay::Backdrop::Dark);
    });
    connect(view, &platform::WebView::didFinishLoad, this, [this, view] {
        platform::ProgressOverlay::dismiss(this);
        emit pageLoaded(view->url());
    });
    connect(view, &platform::WebView::didFailLoad, this, [this, view](const QString& description) {
        // What the page met is said as such where the network is not at fault (a refused
        // certificate, a sign-in its server asked for, a refused redirect).
        const QString text = platform::saysWhyThePageFailed(description)
                                 ? description
                                 : failureText(description, QStringLiteral("加载失败"));
        // The error replaces the loading overlay; one the screen tells already is not told again.
        if (!platform::ProgressOverlay::showsError(this, text,
                                                   platform::ProgressOverlay::Backdrop::None)) {
            platform::showError(this, text);
            emit messageShown(text);
        }
        // Emitted even when the message was already on screen, and with the raw description rather
        // than the text shown to the user.
        emit pageFailed(view->url(), description);
    });
}

// Applies the account time-out to every load made through it; a page that wants the platform's own
// time-out calls the view's load directly.
void KXWebPageScreen::loadWebURL(const QUrl& url, platform::WebView* view,
                                 bool reloadIgnoringCache) {
    view->load(url,
               reloadIgnoringCache ? platform::WebView::CachePolicy::reloadIgnoringCache
                                   : platform::WebView::CachePolicy::useProtocol,
               accountTiming().pageLoadTimeout);
}

KXAnalysisController::KXAnalysisController(const KXAppContext& context, QWidget* parent)
    : KXWebPageScreen(context, parent) {
    setObjectName(QStringLiteral("KXAnalysisController"));
    setTitle(QStringLiteral("客流统计"));
}

// Menu items, webViews_ and urls_ share one index, so a new page needs an entry here, a path in
// the table and a higher loop count. All four views are created now, but only the first is loaded.
void KXAnalysisController::viewDidLoad() {
    menuNavView_ = new KXMenuView(this);
    menuNavView_->setGeometry(0, 0, width(), 40);
    const char* const entries[][3] = {
        {"概要", "people_flow_normal.png", "people_flow_selected.png"},
        {"排行", "ranking_normal.png", "ranking_selected.png"},
        {"趋势", "collect_normal.png", "collect_selected.png"},
        {"POS", "collect_normal.png", "collect_selected.png"}};
    QList<KXMenuItem*> items;
    for (const auto& e : entries)
        items << new KXMenuItem(QLatin1String(e[1]), QLatin1String(e[2]), QString::fromUtf8(e[0]),
                                menuNavView_);
    menuNavView_->setItems(items);
    connect(menuNavView_, &KXMenuView::didSelectIndex, this, &KXAnalysisController::selectIndex);

    scrollView_ = new QWidget(this);
    for (int i = 0; i < 4; ++i) {
        auto* view = new platform::WebView(context_.http(), scrollView_);
        watch(view, true);
        webViews_ << view;
        urls_ << peopleFlowPageUrl(base(), i);
    }
    layoutPages();
    loadWebURL(urls_[0], webViews_[0], true);
}

void KXAnalysisController::resizeEvent(QResizeEvent* event) {
    KXWebPageScreen::resizeEvent(event);
    layoutPages();
}

void KXAnalysisController::layoutPages() {
    // A resize may arrive before viewDidLoad has created the children; there is nothing to place
    // then.
    if (!menuNavView_) return;
    menuNavView_->setGeometry(0, 0, width(), 40);
    // The menu takes the top 40 pixels. In a window only 30 high the page area gets height 0, not
    // -10.
    scrollView_->setGeometry(0, 40, width(), qMax(0, height() - 40));
    // The pager is moved by the menu only: the page shown fills it, the others wait beside it.
    for (int i = 0; i < webViews_.size(); ++i) {
        // Positions are relative to the current page: at width 400 with page 1 chosen, the pages
        // sit at x -400, 0, 400 and 800.
        webViews_[i]->setGeometry((i - current_) * scrollView_->width(), 0, scrollView_->width(),
                                  scrollView_->height());
        webViews_[i]->setVisible(i == current_);
    }
}

// Ignores an index without a view. Each accepted choice loads the page again past the cache, so
// the figures are fetched anew even for a page seen before.
void KXAnalysisController::selectIndex(int index) {
    if (index < 0 || index >= webViews_.size()) return;
    current_ = index;
    layoutPages();
    loadWebURL(urls_[index], webViews_[index], true);
}

KXHotSpotController::KXHotSpotController(const KXAppContext& context, QWidget* parent)
    : KXWebPageScreen(context, parent) {
    setObjectName(QStringLiteral("KXHotSpotController"));
    setTitle(QStringLiteral("热点统计"));
}

void KXHotSpotController::viewDidLoad() {
    auto* layout = new QVBoxLayout(this);
    // Without margins the page reaches the screen's edges.
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new platform::WebView(context_.http(), this);
    layout->addWidget(view_);
    watch(view_, true);
    loadWebURL(hotSpotPageUrl(base()), view_, true);
}

KXCheckListController::KXCheckListController(const KXAppContext& context, QWidget* parent)
    : KXWebPageScreen(context, parent) {
    setObjectName(QStringLiteral("KXCheckListController"));
    setTitle(QStringLiteral("考勤记录"));
}

void KXCheckListController::viewDidLoad() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    view_ = new platform::WebView(context_.http(), this);
    layout->addWidget(view_);
    // No loading spinner for this page, though a failure is still reported.
    watch(view_, false);
    // Unlike the statistics pages, the history page is an ordinary request: the platform's own
    // cache policy and time-out.
    view_->load(attendanceHistoryPageUrl(base()), platform::WebView::CachePolicy::useProtocol);
}

}  // namespace kx::app
