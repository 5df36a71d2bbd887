#pragma once
// The patrol report screen of the home grid: a page menu over two pages, the report list (range
// label, status filter, paged table) and the three ranking web pages of the same range. A row
// opens the report's detail, a thumbnail the photo browser; the list reloads from page 1
// whenever the detail disappears.
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <memory>

#include "core/app_context.h"
#include "core/ui/photo_browser_controller.h"
#include "inspection/patrol_list_model.h"
#include "inspection/ui/patrol_list_setup.h"
#include "platform/notification_center.h"
#include "platform/screen.h"

namespace platform {
class DropDownMenu;
class TableView;
class WebView;
}  // namespace platform

namespace kx::app {

class KXPatrolRowsProxy;

// The page menu across the top: one button per title, the selected one underlined; a touch
// selects (again, also the selected one) and is told with the index.
class KXReportMenuView : public QWidget {
    Q_OBJECT
public:
    explicit KXReportMenuView(QWidget* parent = nullptr);
    void setItems(const QStringList& titles);
    QList<QPushButton*> buttons() const { return buttons_; }
    int selectedIndex() const { return selected_; }
    void itemSelected(int index);

signals:
    void didSelectedIndex(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    QList<QPushButton*> buttons_;
    int selected_ = 0;
};

class KXPatrolReportController : public platform::Screen,
                                 public KXPhotoBrowserDelegate,
                                 public KXPhotoBrowserDataSource {
    Q_OBJECT
public:
    explicit KXPatrolReportController(const KXAppContext& context, QWidget* parent = nullptr);
    ~KXPatrolReportController() override;

    KXPatrolListModel* listModel() const { return model_; }
    platform::TableView* tableView() const { return list_.table; }
    KXReportMenuView* menuView() const { return menu_; }
    QLabel* rangeLabel() const { return rangeLabel_; }
    platform::DropDownMenu* filterMenu() const { return list_.filter; }
    // The line that says the list is empty (shown only then).
    QLabel* emptyListNote() const { return list_.emptyNote; }
    QList<platform::WebView*> webViews() const { return webViews_; }
    QList<QPushButton*> rankingButtons() const { return rankingButtons_; }
    int currentPage() const;

    // The actions of the screen.
    void menuDidSelectRow(int row);
    void selectedCaBtn();
    void setRange(const QDateTime& start, const QDateTime& end);
    void segButtonPressed(int index);
    void webViewLoadReuestData();
    void refreshList();
    void loadMoreList();
    void openRow(int row);
    void cellDidSelectedImage(int row, qint64 index);

    // The photo browser's questions.
    std::int64_t numberOfPhotosInPhotoBrowser(KXPhotoBrowserController* browser) override;
    std::shared_ptr<KXPhoto> photoAtIndex(KXPhotoBrowserController* browser,
                                          std::uint64_t index) override;
    bool allPhotosIsNeededEdit(KXPhotoBrowserController* browser) override;

signals:
    // The detail screen was opened for a row.
    void detailOpened(platform::Screen* detail);

protected:
    void viewDidLoad() override;

private:
    QWidget* buildListPage();
    QWidget* buildRankingsPage();
    void updateRangeLabel();
    // Failures of the list and the pages show nothing, but for a refused certificate.
    void tellRefusedCertificate(const QString& description);

    KXAppContext context_;
    KXPatrolListModel* model_;
    KXPatrolRowsProxy* proxy_;
    KXReportMenuView* menu_ = nullptr;
    QStackedWidget* pager_ = nullptr;
    QLabel* rangeLabel_ = nullptr;
    KXPatrolListViews list_;
    QList<platform::WebView*> webViews_;
    QList<QPushButton*> rankingButtons_;
    int selectedRanking_ = 0;
    int selectedRow_ = -1;
    QList<std::shared_ptr<KXPhoto>> photos_;
};

}  // namespace kx::app
