#pragma once
// The pages of the service's web site shown in the app, under the service base address, with
// the session's cookie (the web views share the app's cookie store): the people-flow statistics
// `KXAnalysisController` (four pages switched by a menu bar, each reloaded when chosen), the
// hot-spot statistics `KXHotSpotController` and the attendance history `KXCheckListController`.
// Every load has the pages' time limit; a load that fails or runs out of it shows "加载失败", one
// whose server's certificate was refused says so.
#include <QList>
#include <QUrl>

#include "core/app_context.h"
#include "core/ui/analytics_screen.h"

namespace platform {
class WebView;
}

namespace kx::app {

class KXMenuView;

// The page addresses.
QUrl peopleFlowPageUrl(const QString& base, int index);  // 0..3: 概要, 排行, 趋势, POS
QUrl hotSpotPageUrl(const QString& base);
QUrl attendanceHistoryPageUrl(const QString& base);

// What the three screens share: a page load with the time limit, the overlay while it runs,
// and the failure text.
class KXWebPageScreen : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXWebPageScreen(const KXAppContext& context, QWidget* parent = nullptr);

signals:
    void messageShown(const QString& text);
    void pageLoaded(const QUrl& url);
    void pageFailed(const QUrl& url, const QString& description);

protected:
    // Watches `view`'s loads: "正在加载..." while one runs when `overlay`, "加载失败" when one
    // fails (the refused certificate's text when that was why).
    void watch(platform::WebView* view, bool overlay);
    void loadWebURL(const QUrl& url, platform::WebView* view, bool reloadIgnoringCache);
    QString base() const;
    KXAppContext context_;
};

class KXAnalysisController : public KXWebPageScreen {
    Q_OBJECT
public:
    explicit KXAnalysisController(const KXAppContext& context, QWidget* parent = nullptr);
    KXMenuView* menuNavView() const { return menuNavView_; }
    QList<platform::WebView*> webViews() const { return webViews_; }
    int currentPage() const { return current_; }
    void selectIndex(int index);

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutPages();
    KXMenuView* menuNavView_ = nullptr;
    QWidget* scrollView_ = nullptr;
    QList<platform::WebView*> webViews_;
    QList<QUrl> urls_;
    int current_ = 0;
};

class KXHotSpotController : public KXWebPageScreen {
    Q_OBJECT
public:
    explicit KXHotSpotController(const KXAppContext& context, QWidget* parent = nullptr);
    platform::WebView* hotspotWebView() const { return view_; }

protected:
    void viewDidLoad() override;

private:
    platform::WebView* view_ = nullptr;
};

class KXCheckListController : public KXWebPageScreen {
    Q_OBJECT
public:
    explicit KXCheckListController(const KXAppContext& context, QWidget* parent = nullptr);
    platform::WebView* listWebView() const { return view_; }

protected:
    void viewDidLoad() override;

private:
    platform::WebView* view_ = nullptr;
};

}  // namespace kx::app
