/*
 * Offers the public groups of the chat service page by page and lets the user join one. The list
 * screen loads the next page when its last row shows, reports progress in a footer, and searches
 * the loaded groups first; only when that finds nothing does the search button ask the server for
 * a group id. A chosen group opens the detail screen, which fetches the full record and then joins
 * directly or sends an application, depending on the group's style. Both ways share one
 * submission, so only one request runs at a time.
 */
#include "chat/ui/public_group_view_controllers.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/contact_texts.h"
#include "chat/ui/vk_search_bar.h"
#include "chat/ui/vk_search_display_controller.h"
#include "core/im_error_text.h"
#include "platform/alert_controller.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/refresh_control.h"
#include "platform/storyboard.h"

namespace kx::app {
namespace {

constexpr int kPublicGroupFooterHeight = 50;
// A detail of a group (its owner, its description) shows in at most this many lines.
constexpr int kMostDetailLines = 4;

platform::TableViewCell* publicGroupCell(platform::TableView& table, const QString& id,
                                         const QString& picture, const QString& text) {
    return BaseTableViewCell::pictureRow(table, id, chatPicture(picture), text);
}

}  // namespace

// The factories run later, so each captures the context by value and does not depend on the
// reference passed here.
void registerPublicGroupScenes(platform::Storyboard& board, const KXAppContext& context) {
    board.addScene(kPublicGroupListScene,
                   [context] { return std::make_unique<PublicGroupListViewController>(context); });
    // The group's id comes as the property "groupId" before the screen loads.
    board.addScene(kPublicGroupDetailScene, [context] {
        return std::make_unique<PublicGroupDetailViewController>(context, QString());
    });
}

// ---- The footer.

GettingMoreFooterView::GettingMoreFooterView(QWidget* parent)
    : QWidget(parent), activity_(new platform::Label(this)), label_(new platform::Label(this)) {
    setFixedHeight(kPublicGroupFooterHeight);
    activity_->setText(QStringLiteral("…"));
    activity_->setAlignment(Qt::AlignCenter);
    // At most one of the two labels shows at a time, and both start hidden because nothing has
    // been loaded yet.
    activity_->hide();
    label_->setAlignment(Qt::AlignCenter);
    label_->setText(contactText(QStringLiteral("noMore")));
    label_->hide();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(activity_);
    layout->addWidget(label_);
}

void GettingMoreFooterView::setState(int state) {
    state_ = state;
    switch (state) {
        // With more pages to come the footer stays blank; the next page is asked for by scrolling,
        // not by a press here.
        case PublicGroupListModel::initial:
        case PublicGroupListModel::moreAvailable:
            spinning_ = false;
            activity_->hide();
            label_->hide();
            break;
        case PublicGroupListModel::loading:
            spinning_ = true;
            activity_->show();
            label_->hide();
            break;
        // Both states end the loading and differ only in the text, so the label is written again
        // each time: "noMore" may follow "loadDataFailed" after a reload.
        case PublicGroupListModel::noMore:
        case PublicGroupListModel::failed:
            spinning_ = false;
            activity_->hide();
            label_->setText(contactText(state == PublicGroupListModel::noMore
                                            ? QStringLiteral("noMore")
                                            : QStringLiteral("loadDataFailed")));
            label_->show();
            break;
        default:
            break;  // stored, nothing on screen changes
    }
}

// ---- The list.

PublicGroupListViewController::PublicGroupListViewController(const KXAppContext& context,
                                                             QWidget* parent)
    : platform::Screen(parent), context_(context), chat_(&context.chatManager()) {
    setObjectName(kPublicGroupListScene);
}

void PublicGroupListViewController::viewDidLoad() {
    // The model takes chat_ as it is now, so another chat manager has to be set before the view
    // loads.
    groups_ = std::make_unique<PublicGroupListModel>(*chat_);
    setTitle(contactText(QStringLiteral("title.publicGroup")));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(kChatRowHeight);
    table_->setUniformRowHeights(true);
    footer_ = new GettingMoreFooterView;
    table_->setTableFooterView(footer_);
    searchBar_ = new VKSearchBar;
    table_->setTableHeaderView(searchBar_);
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        return publicGroupCell(table, QStringLiteral("GroupCell"),
                               QStringLiteral("groupPublicHeader"), index.data().toString());
    });
    table_->setModel(groups_.get());
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
        // groupAt() may give no group for this row; openGroup() ignores a null one.
        openGroup(groups_->groupAt(index.row()));
    });
    connect(table_, &platform::TableView::willDisplayCell, this,
            [this](platform::TableViewCell*, const QModelIndex& index) {
                // After the change being laid out: a page's rows show before its cursor is
                // stored, and the next page goes after that cursor.
                const int row = index.row();
                // The plain row number is captured, because a model index may no longer be valid
                // when the timer fires. With `this` as context, the call is dropped if the screen
                // is destroyed first.
                QTimer::singleShot(0, this, [this, row] { willDisplayRow(row); });
            });
    connect(groups_.get(), &PublicGroupListModel::footerStateChanged, footer_,
            &GettingMoreFooterView::setState);
    connect(groups_.get(), &PublicGroupListModel::loadingChanged, this, [this](bool loading) {
        // The old overlay goes first in both cases, so loading that starts again does not put a
        // second spinner over the first.
        platform::ProgressOverlay::dismiss(this);
        if (loading) platform::showSpinner(this, contactText(QStringLiteral("loadData")));
    });
    refresh_ = platform::addRefreshHeader(table_, [this] {
        // The pull indicator ends as soon as the reload has been started; from then on the spinner
        // driven by loadingChanged shows the progress.
        reloadDataSource();
        refresh_->endRefreshing();
    });

    search_ = new VKSearchDisplayController(searchBar_, table_);
    search_->setSourceModel(groups_.get());
    search_->cellForRowAtIndexPathCompletion = [](platform::TableView& table,
                                                  const QModelIndex& group) {
        const bool open = group.data(PublicGroupListModel::IsPublicRole).toBool();
        return publicGroupCell(
            table, QStringLiteral("ContactListCell"),
            open ? QStringLiteral("groupPublicHeader") : QStringLiteral("groupPrivateHeader"),
            group.data().toString());
    };
    search_->didSelectRowAtIndexPathCompletion = [this](const QModelIndex& group) {
        searchBar_->clearFocus();
        // Rows of found_ and groups_ both count from 0. Row 0 of the server's answer must open
        // foundGroup_, not the first group of the loaded list, so the model behind the index
        // decides.
        if (group.model() == &found_) {
            openGroup(foundGroup_);
            return;
        }
        openGroup(groups_->groupAt(group.row()));
    };
    // A new text searches the loaded groups again, not the server's answer to the last one.
    connect(searchBar_, &platform::SearchBar::textChanged, this, [this] {
        // While no server answer is shown the source is already groups_, and typing leaves it
        // alone.
        if (foundGroup_) {
            foundGroup_.reset();
            search_->setSourceModel(groups_.get());
        }
    });
    connect(searchBar_, &platform::SearchBar::searchPressed, this,
            &PublicGroupListViewController::searchBarSearchButtonClicked);
    connect(groups_.get(), &PublicGroupListModel::searchFinished, this, [this](bool found) {
        platform::ProgressOverlay::dismiss(this);
        // The flag and the stored result are both checked, as the result is read through its
        // pointer below.
        if (!found || !groups_->searchResult()) {
            platform::showHint(this, contactText(QStringLiteral("notFound")));
            return;
        }
        foundGroup_ = groups_->searchResult();
        // Only the latest answer is kept, so found_ holds one row at the most. appendRow() hands
        // the new item over to the model, which deletes it on the next clear().
        found_.clear();
        auto* item = new QStandardItem(foundGroup_->groupSubject);
        item->setData(foundGroup_->groupId, PublicGroupListModel::GroupIdRole);
        item->setData(foundGroup_->isPublic, PublicGroupListModel::IsPublicRole);
        found_.appendRow(item);
        // The role goes along with the model because the typed text was searched as a group id,
        // which the subject need not contain.
        search_->setSourceModel(&found_, PublicGroupListModel::GroupIdRole);
    });
    table_->setGeometry(rect());
    // Loading starts last, when the footer, the spinner and the search are connected and can
    // follow its signals.
    reloadDataSource();
}

void PublicGroupListViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (table_) table_->setGeometry(rect());
}

void PublicGroupListViewController::reloadDataSource() {
    if (groups_) groups_->reloadDataSource();
}

void PublicGroupListViewController::willDisplayRow(int row) {
    // Only the last row asks for more: with 20 rows loaded, row 19 does and row 18 does not. The
    // count is read when the timer fires, so a row that was last when displayed does nothing if
    // others have been added since.
    if (row + 1 == groups_->rowCount() && groups_->canFetchMore({})) groups_->fetchMore({});
}

void PublicGroupListViewController::searchBarSearchButtonClicked() {
    searchBar_->clearFocus();
    // The loaded groups already gave results for this text, so the server is not asked.
    if (search_->resultsSource()->rowCount() > 0) return;
    const QString text = searchBar_->text();
    if (text.isEmpty()) return;
    platform::showSpinner(this, contactText(QStringLiteral("searching")));
    groups_->searchGroupId(text);
}

void PublicGroupListViewController::openGroup(const std::shared_ptr<ImGroup>& group) {
    if (!group) return;
    // This screen is built directly, not from the storyboard, so that it uses the same chat
    // manager as the list. That manager is set before the push, ahead of the first fetch.
    auto detail = std::make_unique<PublicGroupDetailViewController>(context_, group->groupId);
    detail->setChatManager(*chat_);
    detail->setTitle(group->groupSubject);
    if (auto* nav = navigationController()) nav->pushScreen(detail.release(), true);
}

// ---- One group.

PublicGroupDetailViewController::PublicGroupDetailViewController(const KXAppContext& context,
                                                                 const QString& groupId,
                                                                 QWidget* parent)
    : platform::Screen(parent), context_(context), chat_(&context.chatManager()) {
    setObjectName(kPublicGroupDetailScene);
    // An empty id leaves the property unset; the storyboard route fills it in afterwards.
    if (!groupId.isEmpty()) setProperty("groupId", groupId);
}

void PublicGroupDetailViewController::viewDidLoad() {
    setStyleSheet(QStringLiteral("background: white;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QWidget(this);
    header->setFixedHeight(90);
    auto* picture = new platform::Label(header);
    picture->setGeometry(20, 20, 50, 50);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap::fromImage(chatPicture(QStringLiteral("groupPublicHeader"))));
    name_ = platform::elidingLabel(header);
    // The id stands in for the name until the group's record arrives.
    name_->setText(groupId());
    name_->setGeometry(80, 20, 220, 30);
    layout->addWidget(header);
    // The macro only marks the keys for translation and leaves them as they are; contactText()
    // looks them up below. Their order fixes the meaning of details_: 0 is the owner, 1 is the
    // description, as reloadSubviewsInfo() writes them.
    static const char* const titles[] = {QT_TRANSLATE_NOOP("contactText", "group.owner"),
                                         QT_TRANSLATE_NOOP("contactText", "group.describe")};
    for (int i = 0; i < 2; ++i) {
        auto* row = new QWidget(this);
        row->setMinimumHeight(kChatRowHeight);
        auto* h = new QHBoxLayout(row);
        h->addWidget(new platform::Label(contactText(QString::fromLatin1(titles[i])), row));
        auto* detail = new platform::Label(row);
        // An owner's address or a description from outside breaks inside a long word too, in a
        // few lines at the most: one of any length leaves the join button on the screen.
        detail->setWrapsAnywhere(true);
        detail->setMostLines(kMostDetailLines);
        details_[i] = detail;
        details_[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        h->addWidget(details_[i], 1);
        layout->addWidget(row);
    }
    join_ = new QPushButton(contactText(QStringLiteral("group.join")), this);
    join_->setObjectName(QStringLiteral("join"));
    join_->setFixedHeight(40);
    join_->setStyleSheet(KXFormSubmission::filledButtonStyle(QColor(87, 186, 205)));
    // The button stays off until the answer tells whether the user is already a member.
    join_->setEnabled(false);
    connect(join_, &QPushButton::clicked, this, &PublicGroupDetailViewController::joinAction);
    submission_->addControl(join_);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(40, 20, 40, 20);
    footer->addWidget(join_);
    layout->addLayout(footer);
    layout->addStretch();
    // Comes last because the answer writes to the name, the button and both details, which must
    // exist by then.
    fetchGroupInfo();
}

void PublicGroupDetailViewController::fetchGroupInfo() {
    platform::showSpinner(this, contactText(QStringLiteral("loadData")));
    chat_->fetchGroupInfo(
        groupId(), false,
        [guard = QPointer<PublicGroupDetailViewController>(this)](
            const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!guard) return;
            // On an error the record is cleared, so the texts fall back to the id and empty
            // details and joinAction() has nothing to join.
            guard->group_ = error ? nullptr : group;
            guard->reloadSubviewsInfo();
            platform::ProgressOverlay::dismiss(guard);
        });
}

void PublicGroupDetailViewController::reloadSubviewsInfo() {
    // A group without a subject is shown by its id, so the header is not left blank.
    name_->setText(group_ && !group_->groupSubject.isEmpty() ? group_->groupSubject : groupId());
    const bool joined = isJoined(group_);
    join_->setEnabled(!joined);
    join_->setText(
        contactText(joined ? QStringLiteral("group.joined") : QStringLiteral("group.join")));
    details_[0]->setText(group_ ? group_->owner : QString());
    details_[1]->setText(group_ ? group_->groupDescription : QString());
}

// A row other than 0 or 1, or a call before the labels are made, gives an empty text.
QString PublicGroupDetailViewController::rowDetail(int row) const {
    return row >= 0 && row < 2 && details_[row] ? details_[row]->text() : QString();
}

bool PublicGroupDetailViewController::isJoined(const std::shared_ptr<ImGroup>& group) const {
    if (!group) return false;
    // Membership is looked up in the chat manager's own group list. The id and the public flag
    // must both match, and null entries are skipped.
    for (const auto& mine : chat_->groupList())
        if (mine && mine->isPublic == group->isPublic && mine->groupId == group->groupId)
            return true;
    return false;
}

void PublicGroupDetailViewController::joinAction() {
    // The submission is only asked here, not begun: the user may still cancel the message box, and
    // a begun submission would then get no answer. joinGroup() and applyJoinGroup() begin it when
    // they send.
    if (!group_ || !submission_->takesPresses()) return;
    switch (group_->groupSetting.groupStyle) {
        case ImGroupStyle::publicJoinNeedApproval: {
            emit messageAsked();
            auto* alert = new platform::AlertController(
                QString(), contactText(QStringLiteral("saySomething")));
            QLineEdit* text = alert->addTextField();
            alert->addAction(contactText(QStringLiteral("cancel")),
                             platform::AlertController::ActionStyle::Cancel);
            alert->addAction(contactText(QStringLiteral("ok")),
                             platform::AlertController::ActionStyle::Default,
                             [this, text, guard = QPointer<PublicGroupDetailViewController>(this)] {
                                 // The guard is tested before group_, because group_ is read
                                 // through `this`, which may be gone when the box is answered.
                                 if (guard && group_)
                                     applyJoinGroup(groupId(), group_->groupSubject, text->text());
                             });
            alert->show(this);
            break;
        }
        case ImGroupStyle::publicOpenJoin:
            joinGroup(groupId());
            break;
        default:
            break;  // a private group is not joined from here
    }
}

void PublicGroupDetailViewController::joinGroup(const QString& id) {
    // Begun before the spinner shows, so a refused press leaves no overlay behind that nothing
    // would dismiss.
    if (!submission_->begin()) return;
    platform::showSpinner(this, contactText(QStringLiteral("group.join.ongoing")));
    chat_->joinPublicGroup(
        id, [guard = QPointer<PublicGroupDetailViewController>(this)](
                const std::shared_ptr<ImGroup>&, const std::optional<ImError>& error) {
            if (!guard) return;
            platform::ProgressOverlay::dismiss(guard);
            // A failure is reported and leaves the user here to try again; after joining the
            // screen closes by itself.
            if (error) {
                guard->submission_->failed();
                platform::showHint(guard, contactText(QStringLiteral("group.join.fail")));
                return;
            }
            guard->submission_->succeeded();
            if (auto* nav = guard->navigationController()) nav->popScreen(true);
        });
}

void PublicGroupDetailViewController::applyJoinGroup(const QString& id, const QString& subject,
                                                     const QString& message) {
    // Checked again here, as time may have passed between the press that opened the message box
    // and its OK.
    if (!submission_->begin()) return;
    platform::showSpinner(this, contactText(QStringLiteral("group.sendingApply")));
    chat_->applyJoinPublicGroup(
        id, subject, message,
        [guard =
             QPointer<PublicGroupDetailViewController>(this)](const std::optional<ImError>& error) {
            if (!guard) return;
            platform::ProgressOverlay::dismiss(guard);
            // Applied: the owner has the application; a second press would send it again.
            if (error)
                guard->submission_->failed();
            else
                guard->submission_->succeeded();
            // Unlike a direct join, an application leaves the screen open, because membership
            // still depends on the owner. The error's own text is shown if there is one.
            platform::showHint(guard, error ? imErrorText(*error)
                                            : contactText(QStringLiteral("group.sendApplyRepeat")));
        });
}

}  // namespace kx::app
