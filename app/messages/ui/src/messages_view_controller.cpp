/*
 * Shows the messages tab: a table of entry rows, a group row and the chat conversations, with
 * unread counts on the rows and on the tab itself. Counts come as text from the settings and
 * conversations from the chat manager; both go into model_, which the table reads through a proxy
 * that translates roles. The chat manager calls the screen back as its delegate, and those
 * callbacks rebuild the rows, reread the counts, or both. A tap goes through didSelectRow to a
 * segue, and prepareForSegue hands the next screen its data as properties.
 */
#include "messages/ui/messages_view_controller.h"

#include <QIdentityProxyModel>
#include <QPainter>
#include <QVBoxLayout>

#include "chatkit/ui/vesk_conversation_cell.h"
#include "core/app_manager.h"
#include "core/home_rights.h"
#include "core/unread_counts.h"
#include "messages/hub_rows.h"
#include "messages/ui/messages_scenes.h"
#include "platform/alert_controller.h"
#include "platform/label.h"
#include "platform/progress_overlay.h"
#include "platform/shown_text.h"
#include "platform/storyboard.h"
#include "platform/table_roles.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// Asked for by didSelectRow before it opens the alarm list.
constexpr qint64 kDeviceAlarmRight = 0x8000;

// The hub's rows as the table reads them: heights, which rows can be deleted, the delete title.
class KXHubTableModel : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        if (role == platform::TableRole::CanEdit)
            return QIdentityProxyModel::data(index, KXMessagesHubModel::EditableRole);
        // Top-level indexes are the sections, so only an index with a parent has a row height; a
        // section answers with an empty value.
        if (role == platform::TableRole::RowHeight)
            return index.parent().isValid()
                       ? QIdentityProxyModel::data(index, KXMessagesHubModel::RowHeightRole)
                       : QVariant();
        if (role == platform::TableRole::DeleteTitle) return QStringLiteral("删除");
        return QIdentityProxyModel::data(index, role);
    }
};

// The row's icon: a white glyph of its kind on the plate.
QPixmap hubRowIcon(const QString& imageName) {
    QPixmap icon(18, 18);
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2));
    // The first match wins, and a name with neither word gets the triangle, so an unknown image
    // still shows a glyph.
    if (imageName.contains(QLatin1String("announcement")))
        p.drawRect(3, 3, 12, 12);
    else if (imageName.contains(QLatin1String("system")))
        p.drawEllipse(3, 3, 12, 12);
    else
        p.drawPolygon(QPolygon({QPoint(9, 2), QPoint(16, 16), QPoint(2, 16)}));
    return icon;
}

}  // namespace

// ---- The entry row.

KXCustomMessageCell::KXCustomMessageCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent) {
    setSelectionStyle(SelectionStyle::None);
    bgView_ = new QWidget(contentView());
    bgView_->setObjectName(QStringLiteral("bgView"));
    // The plate is the parent of the icon and the badge, so their positions count from its corner:
    // the 18-pixel icon sits at (40 - 18) / 2 = 11 both ways.
    bgView_->setGeometry(5, 12, 40, 40);
    bgView_->setAttribute(Qt::WA_StyledBackground);
    setCellBgColor(Qt::transparent);
    flagImageView_ = new platform::Label(bgView_);
    flagImageView_->setGeometry(11, 11, 18, 18);
    badgeView_ = new platform::BadgeView(bgView_);
    // Inside the plate's corner: the badge is drawn within its parent.
    badgeView_->setCentreOffset(QPoint(-9, 9));
    flagLabel_ = new platform::Label(contentView());
    flagLabel_->setGeometry(60, 21, 200, 21);  // 15 right of the plate, centred on it
    QFont font = flagLabel_->font();
    font.setPixelSize(16);
    flagLabel_->setFont(font);
    flagLabel_->setStyleSheet(QStringLiteral("color: #555555"));
}

void KXCustomMessageCell::setCellInfo(const QString& imageName, const QString& text,
                                      const QColor& bgColor) {
    setCellImage(imageName);
    setCellText(text);
    setCellBgColor(bgColor);
}

void KXCustomMessageCell::setCellImage(const QString& imageName) {
    flagImageView_->setPixmap(hubRowIcon(imageName));
    // The pixmap is drawn here and does not carry the name it was made from, so the name is kept
    // as a property.
    flagImageView_->setProperty("imageName", imageName);
}

void KXCustomMessageCell::setCellText(const QString& text) {
    flagLabel_->setText(text);
}

void KXCustomMessageCell::setCellBgColor(const QColor& colour) {
    // A radius of 20 is half the plate's 40 pixels and makes it a circle. The colour is written
    // with its alpha: Qt::transparent becomes #00000000, while the short form would give #000000,
    // an opaque black plate.
    bgView_->setStyleSheet(QStringLiteral("background-color: %1; border-radius: 20px;")
                               .arg(colour.name(QColor::HexArgb)));
}

// countBadge decides the text, the font size and whether anything shows. A hidden badge is given
// an empty value, so the number of an earlier row does not stay on a reused cell.
void KXCustomMessageCell::setBadgeNumber(const QString& count) {
    const KXCountBadge badge = countBadge(count);
    QFont font = badgeView_->font();
    // The default size, or 8 for two digits and "99+".
    font.setPixelSize(badge.smallFont ? 8 : 12);
    badgeView_->setFont(font);
    badgeView_->setValue(badge.hidden ? QString() : badge.text);
}

// ---- The tab.

KXMessagesViewController::KXMessagesViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(kMessagesScene);
    // The tab hears the chat service from the start, so that a message arriving before the tab
    // was first opened still raises its mark.
    registerNotifications();
}

// The chat manager holds a plain pointer to this screen as its delegate, so it has to be taken
// back before the screen is gone.
KXMessagesViewController::~KXMessagesViewController() {
    unregisterNotifications();
}

void KXMessagesViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("消息"));
    messageUserInfo_ = context_.session().userInfo();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setObjectName(QStringLiteral("messagesTable"));
    table_->setSectionHeaderHeight(0);
    table_->registerCell(KXCustomMessageCell::ID(),
                         [](const QString&) { return new KXCustomMessageCell; });
    table_->registerCell(VeskConversationCell::cellIdentifier(),
                         [](const QString& id) { return new VeskConversationCell(id); });
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        return makeCell(table, index);
    });
    // The table works with the proxy's indexes while didSelectRow and deleteRow work with
    // model_'s, so both connections below map the index back first.
    auto* tableModel = new KXHubTableModel(this);
    tableModel->setSourceModel(&model_);
    table_->setModel(tableModel, platform::TableView::Sections::topLevelRows);
    connect(table_, &platform::TableView::rowTapped, this,
            [this, tableModel](const QModelIndex& index) {
                didSelectRow(tableModel->mapToSource(index));
            });
    connect(table_, &platform::TableView::deleteRequested, this,
            [this, tableModel](const QModelIndex& index) {
                deleteRow(tableModel->mapToSource(index));
            });
    layout->addWidget(table_);

    model_.setOnlyVideo(isOnlyVideoAccount(context_.settings()));
    // The store's conversations come later, announced; the first list is swept as well.
    sweepPending_ = true;
    context_.chatManager().loadConversationsFromStore();
    tableViewDidTriggerHeaderRefresh();
    removeEmptyConversationsFromDB();
}

void KXMessagesViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    tableViewDidTriggerHeaderRefresh();
    // The constructor has registered already; registerNotifications removes the delegate before
    // adding it, so coming back to the tab does not register it twice.
    registerNotifications();
}

// The counts are read first because the refresh passes on the stored members and does not read the
// settings itself.
void KXMessagesViewController::refreshDataSource() {
    updateMessageInfo();
    tableViewDidTriggerHeaderRefresh();
}

void KXMessagesViewController::updateMessageInfo() {
    // One reading of the settings feeds both the tab's mark and the entry rows, so the two agree.
    // The chat manager's unread total goes into the mark only, not into the entry rows.
    const platform::UserDefaults& defaults = context_.settings();
    afficheUnreadCount_ = unreadCountText(defaults, kAfficheUnreadCountKey);
    alarmUnreadCount_ = unreadCountText(defaults, kAlarmUnreadCountKey);
    sysMsgUnreadCount_ = unreadCountText(defaults, kSysMsgUnreadCountKey);
    // Unread chat messages mark the tab too: a new message is news of this tab.
    tabBarItem()->setBadgeValue(messagesHubTabMark(afficheUnreadCount_, alarmUnreadCount_,
                                                   sysMsgUnreadCount_,
                                                   context_.chatManager().unreadMessagesCount()));
    model_.setOnlyVideo(isOnlyVideoAccount(defaults));
    model_.setCounts(afficheUnreadCount_, alarmUnreadCount_, sysMsgUnreadCount_);
}

// Rebuilds the conversation rows from the chat manager and gives the model the counts as
// updateMessageInfo last read them.
void KXMessagesViewController::tableViewDidTriggerHeaderRefresh() {
    model_.setCounts(afficheUnreadCount_, alarmUnreadCount_, sysMsgUnreadCount_);
    model_.setConversationRows(hubConversationRows(context_.chatManager(), context_.session()));
}

void KXMessagesViewController::removeEmptyConversationsFromDB() {
    // Picks the conversations that are empty or belong to rooms. With none of them the store is
    // left alone; otherwise the list is built again afterwards, as its rows were made before the
    // removal.
    const QStringList chatters = emptyOrRoomConversations(context_.chatManager().conversations());
    if (chatters.isEmpty()) return;
    context_.chatManager().removeConversations(chatters, true, false);
    tableViewDidTriggerHeaderRefresh();
}

void KXMessagesViewController::registerNotifications() {
    unregisterNotifications();
    context_.chatManager().addDelegate(this);
}

void KXMessagesViewController::unregisterNotifications() {
    context_.chatManager().removeDelegate(this);
}

platform::TableViewCell* KXMessagesViewController::makeCell(platform::TableView& table,
                                                            const QModelIndex& tableIndex) {
    // The parent's row is the section number; the cast of the dequeued cell holds because
    // viewDidLoad registered this identifier with a factory for that very class.
    const int section = tableIndex.parent().row();
    if (section != KXMessagesHubModel::conversationSection) {
        auto* cell =
            static_cast<KXCustomMessageCell*>(table.dequeueCell(KXCustomMessageCell::ID()));
        cell->setCellInfo(tableIndex.data(KXMessagesHubModel::ImageNameRole).toString(),
                          tableIndex.data(Qt::DisplayRole).toString(),
                          tableIndex.data(KXMessagesHubModel::PlateColorRole).value<QColor>());
        // The group row has no count; a reused row loses the badge it showed.
        cell->setBadgeNumber(tableIndex.data(KXMessagesHubModel::BadgeRole).toString());
        return cell;
    }
    auto* cell = static_cast<VeskConversationCell*>(
        table.dequeueCell(VeskConversationCell::cellIdentifier()));
    const int row = tableIndex.row();
    const auto& rows = model_.conversationRows();
    // A row beyond the current list returns its cell unfilled instead of reading past the end of
    // the vector.
    if (row >= 0 && row < static_cast<int>(rows.size())) {
        cell->setImageLoader(&context_.images());
        cell->setModel(rows[size_t(row)].model);
        // The hub's own detail and time are written after setModel, so they are the texts that
        // stay on the cell.
        cell->detailLabel()->setText(rows[size_t(row)].detail);
        cell->timeLabel()->setText(rows[size_t(row)].time);
    }
    return cell;
}

void KXMessagesViewController::didSelectRow(const QModelIndex& index) {
    // An index without a parent is a section, not a row, and opens nothing.
    if (!index.isValid() || !index.parent().isValid()) return;
    const int section = index.parent().row();
    platform::UserDefaults& defaults = context_.settings();
    if (section == KXMessagesHubModel::entrySection) {
        switch (index.row()) {
            case KXMessagesHubModel::afficheRow:
                // The count is zeroed in the settings before the push, so a reading of the
                // settings from then on finds no unread announcements.
                defaults.setString(QLatin1String(kAfficheUnreadCountKey), QStringLiteral("0"));
                performSegue(QStringLiteral("announcementPush"));
                return;
            case KXMessagesHubModel::alarmRow:
                // The right is checked before the count is reset, so a refused tap keeps its
                // unread alarms.
                if (!hasRight(messageUserInfo_.get(), kDeviceAlarmRight)) {
                    platform::showError(this, QStringLiteral("没有权限"));
                    emit noRightShown();
                    return;
                }
                defaults.setString(QLatin1String(kAlarmUnreadCountKey), QStringLiteral("0"));
                performSegue(QStringLiteral("alarmPush"));
                return;
            // Any entry row other than the two above counts as the system messages row; a new
            // entry needs its own case before this one.
            default:
                defaults.setString(QLatin1String(kSysMsgUnreadCountKey), QStringLiteral("0"));
                performSegue(QStringLiteral("systemMessagePush"));
                return;
        }
    }
    if (section == KXMessagesHubModel::groupSection) {
        // The group list refetches the account's groups each time it opens.
        performSegue(QStringLiteral("groupListPush"));
        return;
    }
    // prepareForSegue has no row argument, so the choice is passed through this member. It is
    // valid only while performSegue runs and goes back to -1 after it, which means no
    // conversation.
    chosenConversation_ = index.row();
    if (auto path = table_->indexPathForSelectedRow()) table_->deselectRow(*path);
    performSegue(QStringLiteral("chatPush"));
    chosenConversation_ = -1;
}

void KXMessagesViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    platform::Screen* destination = segue.destination();
    if (!destination) return;
    if (segue.identifier == QLatin1String("announcementPush")) {
        // Data is handed over as named properties, which keeps this screen free of the
        // destination's class; the names have to match on both sides.
        destination->setProperty("afficheUserInfo", QVariant::fromValue(messageUserInfo_));
    } else if (segue.identifier == QLatin1String("chatPush")) {
        const auto& rows = model_.conversationRows();
        // Covers the -1 of no choice as well as a list that has become shorter; the chat then gets
        // neither a partner nor a title from here.
        if (chosenConversation_ < 0 || chosenConversation_ >= static_cast<int>(rows.size())) return;
        const KXHubConversationRow& row = rows[size_t(chosenConversation_)];
        destination->setProperty("conversationChatter", row.conversation->chatter);
        destination->setProperty("conversationType", int(row.conversation->conversationType));
        // A conversation without a title is headed by its chatter id, so the chat's title does not
        // stay blank.
        destination->setTitle(row.model->title().isEmpty() ? row.conversation->chatter
                                                           : row.model->title());
    }
}

void KXMessagesViewController::deleteRow(const QModelIndex& index) {
    if (!index.isValid() || index.parent().row() != KXMessagesHubModel::conversationSection) return;
    const auto& rows = model_.conversationRows();
    if (index.row() < 0 || index.row() >= static_cast<int>(rows.size())) return;
    // Copied, not referenced: rows refers to the model's own list, and removeConversationRow takes
    // this entry out of it before the id is used.
    const QString chatter = rows[size_t(index.row())].conversation->chatter;
    model_.removeConversationRow(index.row());
    // The announcement comes back to this tab as a new list, which no longer holds the row.
    context_.chatManager().removeConversation(chatter, true, true);
}

void KXMessagesViewController::unreadCountChanged(const std::shared_ptr<ImConversation>&) {
    // The rows are rebuilt with the old counts first; updateMessageInfo then reads the new ones
    // and sets them on the model itself.
    tableViewDidTriggerHeaderRefresh();
    updateMessageInfo();
}

void KXMessagesViewController::didUpdateConversationList(
    const std::vector<std::shared_ptr<ImConversation>>&) {
    if (sweepPending_) {
        // Cleared before the sweep, because removing conversations may announce a list again and
        // lead back here. Later announcements only refresh.
        sweepPending_ = false;
        removeEmptyConversationsFromDB();
    }
    refreshDataSource();
}

void KXMessagesViewController::didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>&,
                                                  const std::optional<ImError>&) {
    // The rows are rebuilt even when the update brings an error; the unread counts are not read
    // again.
    tableViewDidTriggerHeaderRefresh();
}

void KXMessagesViewController::groupInvitationAccepted(const std::shared_ptr<ImGroup>& group,
                                                       const std::optional<ImError>&) {
    // Without a group or its id there is nothing to name, so neither the alert nor the signal is
    // sent.
    if (!group || group->groupId.isEmpty()) return;
    const QString message =
        QStringLiteral("你被邀请加入群：%1").arg(platform::isolatedText(group->groupSubject));
    platform::showAlert(QString(), message, QStringLiteral("确定"), {}, nullptr, this);
    emit invitationShown(message);
}

void KXMessagesViewController::offlineMessagesArrived(
    const std::vector<std::shared_ptr<ImMessage>>&) {
    refreshDataSource();
}

}  // namespace kx::app
