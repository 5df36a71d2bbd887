/*
 * Shows the friend and group applications waiting for the user and lets him accept or reject each
 * one from its row. The inbox's list model feeds rows_, a proxy that adds the shown name and the
 * row height, and the cell factory copies each row into an ApplyFriendCell. A button press travels
 * back the other way: the cell emits its index, the screen maps it to the list's row, and the list
 * does the work and reports through busyChanged and hint. The row height and the cell's layout are
 * worked out separately from the same margins, so a change to one needs the other.
 */
#include "chat/ui/apply_view_controller.h"

#include <QFontMetrics>
#include <QResizeEvent>
#include <algorithm>

#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/contact_texts.h"
#include "core/app_manager.h"
#include "core/user_info.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/phone_window.h"
#include "platform/progress_overlay.h"
#include "platform/table_roles.h"
#include "platform/text_layout.h"

namespace kx::app {
namespace {

constexpr int kApplyButtonWidth = 50;
constexpr int kApplyButtonHeight = 30;
// The picture's right edge plus its gap, where the texts begin.
constexpr int kApplyTextLeft = 60;
// Room kept for the two buttons at the right, and the gap between the texts and them: a line
// that fills its box exactly would otherwise draw its last character under "reject".
constexpr int kApplyButtonsRoom = 120;
constexpr int kApplyTextGap = 8;

// The key serves twice, for the caption's text and as the button's object name, so changing it
// changes both.
QPushButton* makeApplyButton(const QString& key, const QColor& colour, QWidget* parent) {
    auto* button = new QPushButton(contactText(key), parent);
    button->setObjectName(key);
    button->setStyleSheet(
        QStringLiteral("background: %1; color: white; font-size: 14px; border: 0;")
            .arg(colour.name()));
    button->resize(kApplyButtonWidth, kApplyButtonHeight);
    return button;
}

}  // namespace

// ---- One application.

ApplyFriendCell::ApplyFriendCell(const QString& reuseIdentifier, QWidget* parent)
    : platform::TableViewCell(Style::Default, reuseIdentifier, parent),
      header_(new platform::Label(this)),
      title_(platform::elidingLabel(this)),
      content_(new platform::Label(this)),
      add_(makeApplyButton(QStringLiteral(QT_TRANSLATE_NOOP("contactText", "accept")),
                           QColor(10, 82, 104), this)),
      refuse_(makeApplyButton(QStringLiteral(QT_TRANSLATE_NOOP("contactText", "reject")),
                              QColor(87, 186, 205), this)),
      bottomLine_(new QWidget(this)) {
    // The picture ends at x = 50; the 10-point gap after it brings the texts to kApplyTextLeft,
    // 60.
    header_->setGeometry(10, 10, 40, 40);
    header_->setScaledContents(true);
    QFont bold = title_->font();
    bold.setBold(true);
    bold.setPixelSize(15);
    title_->setFont(bold);
    // A request's message breaks inside a word too long for a line (a link, a code), in at most
    // a few lines; the row is measured the same way (heightWithContent).
    content_->setWrapsAnywhere(true);
    content_->setMostLines(kMostContentLines);
    content_->setStyleSheet(QStringLiteral("color: grey; font-size: 14px;"));
    bottomLine_->setStyleSheet(QStringLiteral("background: rgba(207,210,213,178);"));
    // Both buttons send index_ as it stands at the click, so a cell must be given its index
    // whenever it is filled for a row; the cell factory does that with setIndexPath.
    connect(add_, &QPushButton::clicked, this,
            [this] { emit applyCellAddFriendAtIndexPath(index_); });
    connect(refuse_, &QPushButton::clicked, this,
            [this] { emit applyCellRefuseFriendAtIndexPath(index_); });
}

// The message's width in a row as wide as the phone window's default size: for 320 points it is
// 320 - 120 - 60 - 8 = 132. layoutSubviews reaches the same figure from the cell's real width, and
// the measured height fits only while the two agree.
int ApplyFriendCell::contentWidth() {
    return platform::PhoneWindow::defaultSize.width() - kApplyButtonsRoom - kApplyTextLeft -
           kApplyTextGap;
}

// The 40 added are the 30 points above the message and the 10 below it, which layoutSubviews takes
// off again: a text 51 high gives a row of 91 and a box of 51. A text up to 20 high keeps the
// plain row of 60, whose box is just 20. It needs no cell, since the model asks for heights by
// content alone.
int ApplyFriendCell::heightWithContent(const QString& content) {
    if (content.isEmpty()) return 60;
    QFont font;
    font.setPixelSize(14);
    const int height =
        int(platform::wrappedTextSize(font, content, contentWidth(), kMostContentLines).height());
    return height > 20 ? height + 40 : 60;
}

void ApplyFriendCell::resizeEvent(QResizeEvent* event) {
    platform::TableViewCell::resizeEvent(event);
    layoutSubviews();
}

// Runs on a resize and also from the cell factory, because new texts can call for the other
// arrangement while the size stays the same.
void ApplyFriendCell::layoutSubviews() {
    const int w = width();
    const int h = height();
    add_->move(w - 60, (h - kApplyButtonHeight) / 2);
    refuse_->move(w - kApplyButtonsRoom, (h - kApplyButtonHeight) / 2);
    bottomLine_->setGeometry(0, h - 1, w, 1);
    // QRect::right() is the last column inside the rectangle, 49 here, so the 1 gives the true
    // edge and the 10 the gap: 60.
    const int x = header_->geometry().right() + 1 + 10;
    // In a row narrower than its fixed parts the width would turn negative; it is held at 0.
    const int textWidth = std::max(0, w - kApplyButtonsRoom - kApplyTextGap - x);
    if (!content_->text().isEmpty()) {
        title_->setGeometry(x, 10, textWidth, 20);
        content_->setGeometry(x, 30, textWidth, h - 40);
    } else {
        // With no message the title takes the whole height between the margins, and the message's
        // box shrinks to nothing so that a reused cell's old box does not lie over it.
        title_->setGeometry(x, 10, textWidth, h - 20);
        content_->setGeometry(0, 0, 0, 0);
    }
}

// ---- The screen.

QVariant ApplyRowsModel::data(const QModelIndex& index, int role) const {
    if (role == platform::TableRole::CanEdit) return false;
    // Measured from the same reason text the cell shows, so the row and its message box match.
    if (role == platform::TableRole::RowHeight)
        return ApplyFriendCell::heightWithContent(
            QIdentityProxyModel::data(index, ApplyListModel::ReasonRole).toString());
    // Only a friend request's display text is replaced here. Other kinds fall through to the
    // list's own text, which the cell factory treats as a key to translate.
    if (role == Qt::DisplayRole &&
        QIdentityProxyModel::data(index, ApplyListModel::StyleRole).toInt() ==
            ApplyEntity::friendRequest) {
        const QString account =
            QIdentityProxyModel::data(index, ApplyListModel::ApplicantRole).toString();
        // The book's person is the account's only when the lookup found that very account (it
        // answers an empty record for one it does not know).
        const std::shared_ptr<KXUserInfo> person = session_.getUserInfoByIMUser(account);
        return !account.isEmpty() && person && person->imUser == account &&
                       !person->nickName.isEmpty()
                   ? person->nickName
                   : account;
    }
    return QIdentityProxyModel::data(index, role);
}

ApplyViewController::ApplyViewController(const KXAppContext& context,
                                         std::shared_ptr<ApplicationInbox> inbox, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      chat_(&context.chatManager()),
      inbox_(std::move(inbox)) {
    setObjectName(kApplyScene);
}

void ApplyViewController::viewDidLoad() {
    // An inbox passed to the constructor is shared; otherwise the screen makes its own. entries_
    // points into it, so inbox_ has to be held for as long as entries_ is used.
    if (!inbox_) inbox_ = std::make_shared<ApplicationInbox>(*chat_, context_.settings());
    entries_ = &inbox_->list();
    entries_->setChatManager(*chat_);
    setTitle(contactText(QStringLiteral("title.apply")));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setTableFooterView(new QWidget);
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        auto* cell =
            static_cast<ApplyFriendCell*>(table.dequeueCell(QStringLiteral("ApplyFriendCell")));
        if (!cell) {
            cell = new ApplyFriendCell;
            // Connected only when a cell is made. Doing it for a reused cell as well would add a
            // second connection, and one press would accept the application twice.
            connect(cell, &ApplyFriendCell::applyCellAddFriendAtIndexPath, this,
                    &ApplyViewController::applyCellAddFriendAtIndexPath);
            connect(cell, &ApplyFriendCell::applyCellRefuseFriendAtIndexPath, this,
                    &ApplyViewController::applyCellRefuseFriendAtIndexPath);
        }
        cell->setIndexPath(index);
        const bool friendRequest =
            index.data(ApplyListModel::StyleRole).toInt() == ApplyEntity::friendRequest;
        // A friend request shows who sent it; a group's entry its kind.
        cell->titleLabel()->setText(friendRequest ? index.data().toString()
                                                  : contactText(index.data().toString()));
        cell->headerImageView()->setPixmap(
            QPixmap::fromImage(chatPicture(index.data(ApplyListModel::PictureRole).toString())));
        cell->contentLabel()->setText(index.data(ApplyListModel::ReasonRole).toString());
        // A reused row may have shown a message where this one has none, or none where it has.
        cell->layoutSubviews();
        return static_cast<platform::TableViewCell*>(cell);
    });
    rows_.setSourceModel(entries_);
    table_->setModel(&rows_);
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
    });
    // The old overlay is dismissed on either change, so two busy reports in a row do not stack
    // spinners.
    connect(entries_, &ApplyListModel::busyChanged, this, [this](bool busy) {
        platform::ProgressOverlay::dismiss(this);
        if (busy) platform::showSpinner(this, contactText(QStringLiteral("sendingApply")));
    });
    connect(entries_, &ApplyListModel::hint, this,
            [this](const QString& key) { platform::showHint(this, contactText(key)); });
    // The bar's own back item, which tells the applications' count on its way.
    navigationItem()->setBackAction([this] { back(); });
    table_->setGeometry(rect());
    // Comes last, when the table's model and the busy and hint connections are in place, so
    // whatever the loading reports is shown.
    entries_->loadDataSourceFromLocalDB();
}

void ApplyViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (table_) table_->setGeometry(rect());
}

void ApplyViewController::applyCellAddFriendAtIndexPath(const QModelIndex& index) {
    // The index belongs to rows_, while the list counts its own rows. An identity proxy keeps the
    // numbers equal, but the mapping would stay right for a proxy that sorts or filters. An
    // invalid index is ignored.
    if (index.isValid()) entries_->accept(rows_.mapToSource(index).row());
}

void ApplyViewController::applyCellRefuseFriendAtIndexPath(const QModelIndex& index) {
    if (index.isValid()) entries_->refuse(rows_.mapToSource(index).row());
}

void ApplyViewController::back() {
    // Posted even when there is no navigation controller to pop from. It carries no number, so a
    // listener has to find the count itself.
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("setupUntreatedApplyCount"));
    if (auto* nav = navigationController()) nav->popScreen(true);
}

}  // namespace kx::app
