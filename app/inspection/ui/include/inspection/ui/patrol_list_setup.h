#pragma once
// What the patrol report list and the patrol task list set up alike: the status filter above the
// list and the grouped table of patrol rows under it, with the pull-down refresh and the
// load-more footer, both of which end when the list model has loaded a page or failed to, and a
// line in the middle of the table that says the list is empty once a page came back with none
// (or its last row was closed); it goes with the next reload or the first row.
#include <QAbstractItemModel>
#include <functional>
#include <memory>

#include "inspection/patrol_list_model.h"

class QLabel;
class QObject;
class QVBoxLayout;
class QWidget;

namespace platform {
class DropDownMenu;
class ImageLoader;
class RefreshControl;
class TableView;
}  // namespace platform

namespace kx::app {

struct KXPatrolListViews {
    platform::DropDownMenu* filter = nullptr;
    platform::TableView* table = nullptr;
    platform::RefreshControl* header = nullptr;
    platform::RefreshControl* footer = nullptr;
    QLabel* emptyNote = nullptr;
};

// What the empty list says: no tasks, or no reports.
QString patrolEmptyListText(KXPatrolKind kind);

// What the screen does on the list's events.
struct KXPatrolListActions {
    std::function<void(int row)> filterSelected;
    std::function<void(int row)> openRow;
    std::function<void(int row, qint64 image)> imageTapped;
    // Null: a row's info button reaches nothing.
    std::function<void(std::shared_ptr<KXReportFrame> frame)> infoTapped;
    std::function<void()> refresh;
    std::function<void()> loadMore;
};

// Adds the filter and the table (stretching) to `layout` of `page`, the table showing `rows`
// (the rows of `model`), its cells made with `images`. The actions run with `screen` as their
// context: they end with it.
KXPatrolListViews buildPatrolList(QWidget* page, QVBoxLayout* layout, QObject* screen,
                                  KXPatrolListModel* model, QAbstractItemModel* rows,
                                  platform::ImageLoader& images, KXPatrolListActions actions);

}  // namespace kx::app
