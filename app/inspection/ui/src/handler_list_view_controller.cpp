/*
 * Lets the user pick a handler from a list fetched for a group, and provides the form row that
 * shows the pick. Once its view is loaded, the screen sets up the table, then requests the
 * handlers; the answer fills the model, and handlersLoaded follows on success and failure alike. A
 * tapped row is posted through the default notification centre, not returned to a caller, and the
 * screen then closes. The form row only reports taps and shows a name when showHandler() is
 * called.
 */
#include "inspection/ui/handler_list_view_controller.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QVBoxLayout>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "core/ui/contact_cells.h"
#include "inspection/inspection_events.h"
#include "platform/image_loader.h"
#include "platform/navigation_controller.h"
#include "platform/notification_center.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"
#include "platform/table_view.h"

namespace kx::app {

KXHandlerListViewController::KXHandlerListViewController(const KXAppContext& context,
                                                         QWidget* parent)
    : platform::Screen(parent), context_(context), model_(new KXHandlerListModel(this)) {}

KXHandlerListViewController::~KXHandlerListViewController() {
    // The table lets go of the model before the screen's children are destroyed, so it cannot
    // reach a model that went first.
    if (table_) table_->setModel(nullptr);
}

void KXHandlerListViewController::viewDidLoad() {
    navigationItem()->setTitle(QStringLiteral("选择处理人"));
    navigationItem()->setLeftItem(QStringLiteral("取消"), [this] { cancelItemPressed(); });
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->setRowHeight(65);
    table_->setUniformRowHeights(true);
    table_->setTableFooterView(new QWidget);
    table_->registerCell(KXContactViewCell::ID(),
                         [](const QString&) { return new KXContactViewCell; });
    // The factory captures the loader's address and a copy of the limits, not the screen; the
    // loader must stay alive as long as the table asks for rows.
    platform::ImageLoader* images = &context_.images();
    const platform::PictureLimits avatarLimits =
        platform::pictureLimits(platform::PictureUse::avatar);
    table_->setCellFactory([images, avatarLimits](platform::TableView& table,
                                                  const QModelIndex& index) {
        // The cast relies on the registration above, which creates a KXContactViewCell for this
        // identifier; the two must change together.
        auto* cell = static_cast<KXContactViewCell*>(table.dequeueCell(KXContactViewCell::ID()));
        cell->nameLabel()->setText(index.data(Qt::DisplayRole).toString());
        // Cleared first, since a reused cell still holds the previous handler's picture until a
        // load replaces it.
        cell->headImageView()->setImage(QImage());
        const QString avatar = index.data(KXHandlerListModel::AvatarRole).toString();
        if (!avatar.isEmpty()) {
            QPointer<platform::AvatarView> view(cell->headImageView());
            // Set before the load starts, because the callback compares this property with the
            // address it was started for. If the row has moved from address A to B, the late
            // picture of A finds B here and is dropped.
            view->setProperty("kxAvatar", avatar);
            images->load(
                QUrl(avatar), avatarLimits, {},
                [view, avatar](const QImage& image, const QString&) {
                    // A reused row shows another handler by now: its picture is not this one.
                    if (view && !image.isNull() && view->property("kxAvatar").toString() == avatar)
                        view->setImage(image);
                });
        }
        return static_cast<platform::TableViewCell*>(cell);
    });
    // Attached after the cell registration and the factory, so both are in place when the table
    // first asks for a row.
    table_->setModel(model_);
    connect(table_, &platform::TableView::rowTapped, this,
            [this](const QModelIndex& index) { chooseRow(index.row()); });
    // Without a group the request goes out with id 0.
    getHandler(groupNode_ ? groupNode_->groupId : 0);
}

void KXHandlerListViewController::getHandler(qint64 shopId) {
    const auto op = handlersOperation(shopId, context_.session().credentials());
    context_.web().send(
        op, this,
        [this](const KXReplyDocument& reply) {
            // A reply that arrives but cannot be parsed takes the same path as a failed request.
            auto handlers = parseHandlers(reply);
            if (!handlers) return notLoaded(unreadableReplyText());
            // The model is filled from the event loop, after the reply callback has returned, so
            // the list is captured by copy. With this as context, Qt drops the call if the screen
            // is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this, list = *handlers] {
                    model_->setHandlerList(list);
                    emit handlersLoaded();
                },
                Qt::QueuedConnection);
        },
        [this](const QString& description) { notLoaded(description); });
}

void KXHandlerListViewController::notLoaded(const QString& description) {
    // An empty list, and nothing said, unless the certificate was refused or the reply cannot
    // be read: an empty list would then pass for a store without handlers.
    if (isSaidWhereverMet(description)) platform::showError(this, description);
    // Handlers from an earlier request are removed, and the signal is still sent, so whoever waits
    // for the end of loading is told of failures too.
    model_->setHandlerList({});
    emit handlersLoaded();
}

void KXHandlerListViewController::chooseRow(int row) {
    const auto handler = model_->handlerAt(row);
    if (!handler || chosen_) return;
    // Set before posting, so that neither a second tap while the screen is closing nor an observer
    // that leads back here can post another choice.
    chosen_ = true;
    // Observers must take out of the QVariant exactly the type that handlerAt() returns; asking
    // for another type yields a default value.
    platform::NotificationCenter::defaultCenter().post(QLatin1String(kUserSelectedNotification),
                                                       QVariant::fromValue(handler));
    close();
}

void KXHandlerListViewController::cancelItemPressed() {
    close();
}

void KXHandlerListViewController::close() {
    // Presented inside its own navigation controller: that one goes; presented alone, this one.
    platform::Screen* presented = navigationController();
    if (!presented) presented = this;
    presented->dismiss(true);
}

KXSnapHandlerTableViewCell::KXSnapHandlerTableViewCell(QWidget* parent)
    : platform::TableViewCell(Style::Default, ID(), parent),
      handlerTextField_(new QLineEdit(contentView())),
      selectedButton_(new QPushButton(contentView())) {
    setSelectionStyle(SelectionStyle::None);
    auto* layout = new QHBoxLayout(contentView());
    layout->setContentsMargins(5, 5, 5, 5);
    handlerTextField_->setPlaceholderText(QStringLiteral("选择处理人"));
    // The field shows the choice only: it never takes focus, so no keyboard comes up.
    handlerTextField_->setReadOnly(true);
    handlerTextField_->setFocusPolicy(Qt::NoFocus);
    // The filter sees the field's events before QLineEdit does, which is how a tap on it becomes a
    // request to choose.
    handlerTextField_->installEventFilter(this);
    selectedButton_->setText(QStringLiteral("+"));
    selectedButton_->setFixedWidth(30);
    layout->addWidget(handlerTextField_, 1);
    layout->addWidget(selectedButton_);
    // The button and the field send the same signal with the same arguments, so a form needs one
    // handler for both.
    connect(selectedButton_, &QPushButton::clicked, this,
            [this] { emit didSelectedView(this, handlerTextField_); });
}

void KXSnapHandlerTableViewCell::showHandler(const KXUserInfo& handler) {
    handlerTextField_->setText(handler.nickName);
}

// Returning true ends an event here. The focus policy keeps clicks and Tab from focusing the
// field, but setFocus() from code would still work, so FocusIn is undone as well.
bool KXSnapHandlerTableViewCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == handlerTextField_) {
        if (event->type() == QEvent::FocusIn) {
            handlerTextField_->clearFocus();
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            emit didSelectedView(this, handlerTextField_);
            return true;
        }
        // The press is swallowed so that QLineEdit does not place a cursor or start a selection;
        // the signal waits for the release.
        if (event->type() == QEvent::MouseButtonPress) return true;
    }
    return platform::TableViewCell::eventFilter(watched, event);
}

}  // namespace kx::app
