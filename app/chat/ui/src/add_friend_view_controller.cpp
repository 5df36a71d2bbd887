/*
 * Lets the user type an account name, lists that name as a row and sends a friend request when the
 * row is tapped. searchAction puts the typed text into names_ without asking whether such an
 * account exists; selectRow asks for a few words in an alert, and sendFriendApplyAtRow checks the
 * account and hands the request to the chat manager. submission_ spans that last step: begin()
 * opens it and the answer ends it with failed() or succeeded(). Refusals found before sending are
 * text keys, both emitted through refused and shown to the user.
 */
#include "chat/ui/add_friend_view_controller.h"

#include <QPointer>
#include <QResizeEvent>

#include "chat/add_friend_checks.h"
#include "chat/invitation_manager.h"
#include "chat/ui/base_table_view_cell.h"
#include "chat/ui/chat_scenes.h"
#include "chat/ui/chat_screen_look.h"
#include "chat/ui/contact_texts.h"
#include "chat/ui/vk_alert_view.h"
#include "platform/alert_controller.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/progress_overlay.h"
#include "platform/shown_text.h"

namespace kx::app {
namespace {

constexpr int kAddFriendHeaderHeight = 60;

// A found account's row: its "add" mark stands 10 points from the row's end, whatever the width.
class AddFriendCell : public BaseTableViewCell {
public:
    // The mark is a plain label connected to nothing; the tap on the row itself starts the
    // request.
    explicit AddFriendCell(const QString& identifier)
        : BaseTableViewCell(platform::TableViewCell::Style::Default, identifier),
          add_(new platform::Label(contactText(QStringLiteral("add")), this)) {
        add_->setObjectName(QStringLiteral("addLabel"));
        add_->setAlignment(Qt::AlignCenter);
        add_->setStyleSheet(
            QStringLiteral("background: rgb(10,82,104); color: white; font-size: 14px;"));
        // 50 wide and starting 60 from the right, the mark leaves the 10-point gap: in a row 320
        // wide it covers x from 260 to 310. resizeEvent repeats the offset, so the two must change
        // together.
        add_->setGeometry(width() - 60, 10, 50, 30);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        BaseTableViewCell::resizeEvent(event);
        add_->move(width() - 60, 10);
    }

private:
    platform::Label* add_;
};

}  // namespace

AddFriendViewController::AddFriendViewController(const KXAppContext& context, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      chat_(&context.chatManager()),
      submission_(new KXFormSubmission(this)) {
    setObjectName(kAddFriendScene);
}

// Read anew from the login info at each call. It is empty while that holds no username, which
// searchAction tests before it reads the stored applications.
QString AddFriendViewController::me() const {
    return chat_->loginInfo().value(QStringLiteral("username")).toString();
}

void AddFriendViewController::viewDidLoad() {
    setTitle(contactText(QStringLiteral("friend.add")));
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(kChatRowHeight);
    auto* header = new QWidget;
    header->setFixedHeight(kAddFriendHeaderHeight);
    header->setStyleSheet(QStringLiteral("background: rgb(224,224,224);"));
    field_ = new QLineEdit(header);
    field_->setObjectName(QStringLiteral("friendName"));
    field_->setPlaceholderText(contactText(QStringLiteral("friend.inputNameToSearch")));
    field_->setClearButtonEnabled(true);
    field_->setStyleSheet(QStringLiteral(
        "background: white; border: 0.5px solid lightgrey; border-radius: 3px; font-size: 15px;"
        " padding-left: 5px;"));
    // resizeEvent repeats these numbers. 10 above, 40 for the field and 10 below fill the header's
    // 60 points.
    field_->setGeometry(10, 10, width() - 20, 40);
    // The return key only closes the keyboard; the search button searches.
    connect(field_, &QLineEdit::returnPressed, field_, &QWidget::clearFocus);
    table_->setTableHeaderView(header);
    table_->setTableFooterView(new QWidget);
    table_->setCellFactory([](platform::TableView& table, const QModelIndex& index) {
        const QString id = QStringLiteral("AddFriendCell");
        // The cast relies on this identifier being used for AddFriendCell alone, as it is below; a
        // cell of an unrelated class queued under it would break the cast.
        auto* cell = static_cast<BaseTableViewCell*>(table.dequeueCell(id));
        if (!cell) {
            cell = new AddFriendCell(id);
        }
        cell->avatarView()->setPixmap(
            QPixmap::fromImage(chatPicture(QStringLiteral("chatListCellHead.png"))));
        cell->setUsername(index.data().toString());
        return static_cast<platform::TableViewCell*>(cell);
    });
    table_->setModel(&names_);
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        // Deselected first, so the row does not stay marked while the alert is up or when
        // selectRow turns the tap away.
        if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
        selectRow(index.row());
    });
    QAction* search = navigationItem()->setRightItem(contactText(QStringLiteral("search")),
                                                     [this] { searchAction(); });
    search->setObjectName(QStringLiteral("search"));
    table_->setGeometry(rect());
}

void AddFriendViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    // A resize can come before viewDidLoad has made the table and the field, hence the null
    // checks.
    if (table_) table_->setGeometry(rect());
    if (field_) field_->setGeometry(10, 10, width() - 20, 40);
}

void AddFriendViewController::searchAction() {
    field_->clearFocus();
    const QString text = field_->text();
    if (text.isEmpty()) return;
    std::vector<ApplyEntity> waiting;
    if (!me().isEmpty()) {
        InvitationManager store(context_.settings());
        // A store that yields no list counts as one with no waiting applications, so the search
        // goes on.
        waiting = store.applyEntitiesWithLoginUser(me()).value_or(std::vector<ApplyEntity>{});
    }
    const QString refusal = addFriendSearchRefusal(text, me(), waiting);
    if (!refusal.isEmpty()) {
        emit refused(refusal);
        // The refusal doubles as the key of its text. Only "friend.repeatInvite" has the typed
        // name filled in; another key whose text takes the name would need adding to this test.
        const QString message = refusal == QStringLiteral("friend.repeatInvite")
                                    ? contactText(refusal).arg(platform::isolatedText(text))
                                    : contactText(refusal);
        platform::showAlert(contactText(QStringLiteral("prompt")), message,
                            contactText(QStringLiteral("ok")), {}, {}, this);
        return;
    }
    // Replaces the earlier result, so the table shows one row: the typed text itself. An empty or
    // refused search has returned above and leaves the former row in place.
    names_.setStringList({text});
}

void AddFriendViewController::selectRow(int row) {
    // Tested before the alert is built, so a tap made while submission_ takes no presses opens
    // nothing.
    if (!submission_->takesPresses()) return;
    const QStringList names = names_.stringList();
    if (row < 0 || row >= names.size()) return;
    const QString name = names.at(row);
    const QString refusal = addFriendSendRefusal(name, chat_->buddyList());
    if (!refusal.isEmpty()) {
        emit refused(refusal);
        VKAlertView::showAlertWithTitle(contactText(refusal).arg(platform::isolatedText(name)),
                                        QString(), {}, contactText(QStringLiteral("ok")), {}, this);
        return;
    }
    auto* alert =
        new platform::AlertController(QString(), contactText(QStringLiteral("saySomething")));
    QLineEdit* text = alert->addTextField();
    alert->addAction(contactText(QStringLiteral("cancel")),
                     platform::AlertController::ActionStyle::Cancel);
    // The block carries the row, not the name: sendFriendApplyAtRow looks the name up again and
    // checks the range once more. The guard covers a screen destroyed while the alert is open.
    alert->addAction(contactText(QStringLiteral("ok")),
                     platform::AlertController::ActionStyle::Default,
                     [this, row, text, guard = QPointer<AddFriendViewController>(this)] {
                         if (guard) sendFriendApplyAtRow(row, text->text());
                     });
    alert->show(this);
}

void AddFriendViewController::sendFriendApplyAtRow(int row, const QString& written) {
    const QStringList names = names_.stringList();
    if (row < 0 || row >= names.size() || names.at(row).isEmpty()) return;
    const QString name = names.at(row);
    if (!isKnownChatAccount(context_.session(), name)) {
        // No such account: the request fails as a refused one would, and the name stays listed.
        emit refused(QStringLiteral("friend.sendApplyFail"));
        platform::showHint(this, contactText(QStringLiteral("friend.sendApplyFail")));
        return;
    }
    // Taken only after the checks above, so their early returns leave the submission untouched.
    // Once begun, it must be ended by failed() or succeeded() in the answer.
    if (!submission_->begin()) return;
    const QString message =
        friendRequestMessage(me(), written, contactText(QStringLiteral("friend.somebodyInvite")));
    platform::showSpinner(this, contactText(QStringLiteral("friend.sendApply")));
    chat_->addBuddy(
        name, message,
        [this, name,
         guard = QPointer<AddFriendViewController>(this)](const std::optional<ImError>& error) {
            // The answer can arrive after the screen is gone, so the guard is tested before any
            // member is touched.
            if (!guard) return;
            platform::ProgressOverlay::dismiss(this);
            if (error) {
                submission_->failed();
                platform::showHint(this, contactText(QStringLiteral("friend.sendApplyFail")));
                return;
            }
            submission_->succeeded();
            emit requestSent(name);
            // The screen closes: the one it returns to tells.
            platform::NavigationController* nav = navigationController();
            // nav is fetched before the pop, while this screen still belongs to it, and
            // topScreen() is asked after the pop, so the hint lands on the screen now shown.
            // Without a controller the hint appears on this screen.
            if (nav) nav->popScreen(true);
            platform::showHint(nav ? nav->topScreen() : static_cast<QWidget*>(this),
                               contactText(QStringLiteral("friend.sendApplySuccess")));
        });
}

}  // namespace kx::app
