#include "video/ui/stores_list_view_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/small_views.h"
#include "platform/storyboard.h"
#include "platform/table_view.h"
#include "platform/user_defaults.h"
#include "video/store_handoff.h"
#include "video/ui/add_store_controller.h"
#include "video/ui/detailed_store_view_controller.h"
#include "video/ui/store_cells.h"
#include "video/ui/table_roles_proxy.h"

namespace kx::app {

namespace {

constexpr qint64 kRightLiveVideo = 0x2;
constexpr qint64 kRightAddStores = 0x1000;
const QString kBlueStyle =
    QStringLiteral("QPushButton { background: rgb(53, 151, 194); color: white; border: none; }");
const QString kWhiteStyle =
    QStringLiteral("QPushButton { background: white; color: #555555; border: 1px solid #cccccc; }");

QStringList indexTitles() {
    QStringList titles;
    for (char c = 'A'; c <= 'Z'; ++c) titles << QString(QLatin1Char(c));
    titles << QStringLiteral("#");
    return titles;
}

// Activates the search when its field takes the focus.
class FocusWatcher : public QObject {
public:
    FocusWatcher(QObject* parent, std::function<void()> focused)
        : QObject(parent), focused_(std::move(focused)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn) focused_();
        return false;
    }

private:
    std::function<void()> focused_;
};

}  // namespace

KXStoresListViewController::KXStoresListViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXStoresListViewController"));
}

KXStoresListViewController::~KXStoresListViewController() {
    // The tables read the proxies, the proxies the models: unhook them before the models go.
    if (storesListTableView_) storesListTableView_->setModel(nullptr);
    if (filterViewTableView_) filterViewTableView_->setModel(nullptr);
}

bool KXStoresListViewController::userHas(qint64 right) const {
    // Without a user given by the caller, every right counts as missing.
    return storeUserInfo_ && (storeUserInfo_->powerValue & right) != 0;
}

void KXStoresListViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("门店列表"));
    videoOnly_ =
        context_.settings().string(QStringLiteral("KOnlyVideo")) == QLatin1String("KOnlyVideo");
    sections_.setShowsStoreCount(!videoOnly_);
    const bool fromStoryboard = storyboard() != nullptr;

    if (fromStoryboard) {
        // The two segment buttons: the list and the region filter panel.
        auto* segments = new QWidget(this);
        auto* row = new QHBoxLayout(segments);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        segLeftButton_ =
            new QPushButton(videoOnly_ ? QStringLiteral("列表") : QStringLiteral("门店"), segments);
        segRightButton_ = new QPushButton(QStringLiteral("区域"), segments);
        for (QPushButton* button : {segLeftButton_.data(), segRightButton_.data()}) {
            button->setCheckable(true);
            button->setFixedSize(64, 28);
            row->addWidget(button);
            connect(button, &QPushButton::clicked, this, [this, button] {
                button->setChecked(!button->isChecked());  // the choice is segValueChanged's
                segValueChanged(button);
            });
        }
        segLeftButton_->setChecked(true);
        navigationItem()->setTitleView(segments);
        if (userHas(kRightAddStores))
            navigationItem()->setRightItem(QStringLiteral("添加"), [this] {
                performSegue(QStringLiteral("addStorePush"), this);
            });
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    storesProxy_ = new KXTableRolesProxy(
        &sections_, {{platform::TableRole::RowHeight, KXStoreSectionsModel::rowHeightRole}}, this);
    storesListTableView_ = new platform::TableView(platform::TableView::Style::Plain, this);
    storesListTableView_->setObjectName(QStringLiteral("storesListTableView"));
    storesListTableView_->setStyleSheet(QStringLiteral("background: rgb(234, 234, 234);"));
    storesListTableView_->setRowHeight(65);
    storesListTableView_->setUniformRowHeights(true);
    storesListTableView_->setSectionHeaderHeight(30);
    storesListTableView_->registerCell(KXStoreViewCell::kReuseIdentifier, [this](const QString&) {
        return new KXStoreViewCell(context_.images());
    });
    storesListTableView_->setCellFactory(
        [this](platform::TableView& table, const QModelIndex& index) {
            auto* cell =
                static_cast<KXStoreViewCell*>(table.dequeueCell(KXStoreViewCell::kReuseIdentifier));
            const QModelIndex source = storesProxy_->mapToSource(index);
            cell->setImageUrl(source.data(KXStoreSectionsModel::iconRole).toString(),
                              source.data().toString(),
                              source.data(KXStoreSectionsModel::deviceTextRole).toString());
            return cell;
        });
    storesListTableView_->setSectionViewFactory([this](const QModelIndex& section, bool header) {
        return makeSectionHeader(section, header);
    });
    storesListTableView_->setModel(storesProxy_, platform::TableView::Sections::topLevelRows);
    storesListTableView_->setSectionIndexTitles(indexTitles(),
                                                [](const QString&, int) { return -1; });
    connect(storesListTableView_, &platform::TableView::sectionIndexTitleChosen, this,
            [this](int, const QString& title) { chooseIndexTitle(title); });
    connect(storesListTableView_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { didSelectStore(storesProxy_->mapToSource(index)); });

    searchBar_ = new platform::SearchBar;
    searchBar_->setFixedHeight(44);
    searchBar_->setPlaceholder(QStringLiteral("搜索门店"));
    searchBar_->field()->installEventFilter(
        new FocusWatcher(searchBar_, [this] { setSearchActive(true); }));
    connect(searchBar_, &platform::SearchBar::textChanged, this, [this](const QString& text) {
        setSearchActive(true);
        sections_.setSearchText(text);
    });
    connect(searchBar_, &platform::SearchBar::cancelled, this, [this] { setSearchActive(false); });
    storesListTableView_->setTableHeaderView(searchBar_);
    storesListTableView_->setTableFooterView(new QWidget);
    layout->addWidget(storesListTableView_);

    regionsProxy_ = new KXTableRolesProxy(
        &regionModel_, {{platform::TableRole::RowHeight, KXRegionRowsModel::rowHeightRole}}, this);
    filterViewTableView_ = new platform::TableView(platform::TableView::Style::Plain, this);
    filterViewTableView_->setObjectName(QStringLiteral("filterViewTableView"));
    filterViewTableView_->setStyleSheet(QStringLiteral("background: rgb(234, 234, 234);"));
    filterViewTableView_->setSectionHeaderHeight(0);
    filterViewTableView_->setAllowsSelection(false);
    filterViewTableView_->setCellFactory([this](platform::TableView&, const QModelIndex& index) {
        // Each row a fresh cell, its buttons coloured by the regions' current highlight.
        auto* cell = new KXStoreGroupListViewCell;
        cell->setButtonNodeArray(regionModel_.regions(index.row()), width() > 0 ? width() : 320);
        connect(cell, &KXStoreGroupListViewCell::didSelectedButton, this,
                [this](KXRegionButton* button) { didSelectRegion(button->groupNode()); });
        return cell;
    });
    filterViewTableView_->setModel(regionsProxy_);
    auto* footer = new QWidget;
    footer->setFixedHeight(40);
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(30, 5, 30, 5);
    resetButton_ = new QPushButton(QStringLiteral("重置"), footer);
    ensureButton_ = new QPushButton(QStringLiteral("确定"), footer);
    for (QPushButton* button : {resetButton_, ensureButton_}) button->setFixedSize(100, 30);
    buttons->addWidget(resetButton_);
    buttons->addStretch();
    buttons->addWidget(ensureButton_);
    colourPanelButtons(ensureButton_, resetButton_);
    connect(resetButton_, &QPushButton::clicked, this, [this] { resetBtnPressed(); });
    connect(ensureButton_, &QPushButton::clicked, this, [this] { ensureBtnPressed(); });
    filterViewTableView_->setTableFooterView(footer);
    filterViewTableView_->hide();
    layout->addWidget(filterViewTableView_);

    // A tree reloaded while the list shows (a store added, its devices arriving) is shown at
    // once, as an appearance would show it.
    connect(&context_.session(), &KXAppManager::groupNodeChanged, this, [this] {
        if (!isAppeared()) return;
        groupNode_ = context_.session().groupNode();
        sections_.load(groupNode_);
        reloadRegions();
    });
    connect(&sections_, &KXStoreSectionsModel::loaded, this, [this] {
        storesListTableView_->reloadData();
        emit storesShown();
    });
}

void KXStoresListViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    groupNode_ = context_.session().groupNode();
    sections_.load(groupNode_);  // drops an applied filter once shown
    reloadRegions();
    storesListTableView_->reloadData();
}

void KXStoresListViewController::viewWillDisappear(bool animated) {
    KXAnalyticsScreen::viewWillDisappear(animated);
    setSearchActive(false);
}

void KXStoresListViewController::reloadRegions() {
    regionRows_.build(groupNode_ ? *groupNode_ : KXGroupNode{});
    levelGroupNode_ = regionRows_.root();
    regionModel_.reload();
}

void KXStoresListViewController::setSearchActive(bool active) {
    if (sections_.isSearchActive() == active) return;
    if (!active) {
        const QSignalBlocker block(searchBar_);
        searchBar_->setText(QString());
        searchBar_->field()->clearFocus();
    }
    sections_.setSearchActive(active);
    if (active) sections_.setSearchText(searchBar_->text());
    storesListTableView_->reloadData();
}

void KXStoresListViewController::colourPanelButtons(QPushButton* strong, QPushButton* weak) {
    strong->setStyleSheet(kBlueStyle);
    weak->setStyleSheet(kWhiteStyle);
}

QWidget* KXStoresListViewController::makeSectionHeader(const QModelIndex& section, bool header) {
    if (!header) return nullptr;
    auto* blank = new QWidget;
    if (panelOpen_ || sections_.isSearchActive()) return blank;  // the 30 points stay empty
    delete blank;
    const QModelIndex source = storesProxy_->mapToSource(section);
    auto* view = new KXStoresListSectionHeaderView(width() > 0 ? width() : 320);
    view->titleBtn()->setText(
        platform::literalButtonText(source.data(KXStoreSectionsModel::sectionKeyRole).toString()));
    view->sumLabel()->setText(source.data(KXStoreSectionsModel::countTextRole).toString());
    return view;
}

void KXStoresListViewController::segValueChanged(QPushButton* sender) {
    if (!sender || sender->isChecked()) return;
    QPushButton* other = sender == segLeftButton_ ? segRightButton_ : segLeftButton_;
    sender->setChecked(true);
    if (other) other->setChecked(false);
    if (sender == segLeftButton_) {
        panelOpen_ = false;
        searchBar_->show();
        filterViewTableView_->hide();
        storesListTableView_->show();
        storesListTableView_->reloadData();
    } else {
        setSearchActive(false);
        panelOpen_ = true;
        searchBar_->hide();
        storesListTableView_->reloadData();
        storesListTableView_->hide();
        filterViewTableView_->show();
        filterViewTableView_->reloadData();
    }
}

void KXStoresListViewController::didSelectRegion(const std::shared_ptr<KXGroupNode>& region) {
    if (!region) return;
    regionRows_.choose(region);
    levelGroupNode_ = region;
    regionModel_.reload();
}

void KXStoresListViewController::ensureBtnPressed() {
    colourPanelButtons(ensureButton_, resetButton_);
    panelOpen_ = false;
    filterViewTableView_->hide();
    sections_.applyFilter(regionRows_.idsUnder(*levelGroupNode_));
    if (segLeftButton_) segLeftButton_->setChecked(true);
    if (segRightButton_) segRightButton_->setChecked(false);
    searchBar_->show();
    storesListTableView_->show();
    storesListTableView_->reloadData();
}

void KXStoresListViewController::resetBtnPressed() {
    sections_.clearFilter();
    reloadRegions();
    filterViewTableView_->reloadData();
    colourPanelButtons(resetButton_, ensureButton_);
}

void KXStoresListViewController::chooseIndexTitle(const QString& title) {
    // The letter's first store at the top of the list, as far as the list scrolls: the table's
    // own jump to the section, which comes last on the phone (a row already in view brought to
    // the bottom edge would not move at all, and the tap would show nothing).
    if (const auto place = sections_.placeForIndexTitle(title))
        storesListTableView_->scrollToRow({place->first, place->second},
                                          platform::TableView::ScrollPosition::Top);
}

void KXStoresListViewController::didSelectStore(const QModelIndex& index) {
    if (panelOpen_) return;
    const auto store = sections_.store(index);
    if (!store) return;
    selectedGroupNode_ = store;
    switch (pushType_) {
        case 0:
            if (!userHas(kRightLiveVideo)) {
                platform::showError(this, QStringLiteral("没有权限"));
                return;
            }
            setSearchActive(false);
            performSegue(QStringLiteral("fourScreenPlayPush"), this);
            return;
        case 1:
            setSearchActive(false);
            performSegue(QStringLiteral("detailedStorePush"), this);
            return;
        case 2:
            setSearchActive(false);
            performSegue(QStringLiteral("storeAddDevicePush"), this);
            return;
        case 3:
            if (filtrateSuccessBlock_) filtrateSuccessBlock_(store);
            if (auto* nav = navigationController(); nav && nav->topScreen() == this)
                nav->popScreen(true);
            return;
        default:
            return;
    }
}

void KXStoresListViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    platform::Screen* next = segue.destination();
    if (!next) return;
    if (segue.identifier == QLatin1String("addStorePush")) {
        if (auto* form = qobject_cast<KXAddStoreController*>(next)) form->setGroupNode(groupNode_);
    } else if (segue.identifier == QLatin1String("fourScreenPlayPush")) {
        next->setProperty("devicesUserInfo", QVariant::fromValue(storeUserInfo_));
        next->setProperty("group", QVariant::fromValue(selectedGroupNode_));
    } else if (segue.identifier == QLatin1String("detailedStorePush")) {
        if (auto* details = qobject_cast<KXDetailedStoreViewController*>(next))
            details->setGroup(selectedGroupNode_);
    } else if (segue.identifier == QLatin1String("storeAddDevicePush")) {
        next->setProperty("groupInfo", QVariant::fromValue(selectedGroupNode_));
    }
}

}  // namespace kx::app
