/*
 * Shows the block and push settings of one group as table rows with switches and sends changes to
 * the chat service. The two checkboxes belong to the screen and hold the state being edited; the
 * rows only borrow them, so a toggle takes them back, resets the row list and has the cells made
 * again. The group's owner sends a push toggle at once, while other members press Save, which
 * sends just what differs from the last saved values. Ownership is worked out from the login, so
 * the chat manager has to be set before the view loads.
 */
#include "chat/ui/group_setting_view_controller.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QResizeEvent>

#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "core/im_chat_manager.h"
#include "platform/navigation_controller.h"

namespace kx::app {

namespace {

// A row with a switch at its right end, 10 from the edge and centred in its height, placed again
// whenever the row takes another size (a row is made before the table gives it its width).
class SwitchRow : public platform::TableViewCell {
public:
    explicit SwitchRow(const QString& id) : platform::TableViewCell(Style::Default, id) {
        // The content view is watched, not the row, because the switch is placed in the content
        // view's coordinates.
        contentView()->installEventFilter(this);
    }
    void setSwitch(QCheckBox* control) {
        control_ = control;
        // This takes the switch from whatever widget held it before. Qt hides a widget when its
        // parent changes, hence the show() below, and raise() puts the switch above the row's
        // label.
        control->setParent(contentView());
        placeSwitch();
        control->show();
        control->raise();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == contentView() && event->type() == QEvent::Resize) placeSwitch();
        return platform::TableViewCell::eventFilter(watched, event);
    }

private:
    void placeSwitch() {
        QWidget* content = contentView();
        // A reused row may still point at a switch that another row or the screen has since taken;
        // only the present holder may move it. The QPointer is null once the checkbox is
        // destroyed.
        if (!control_ || control_->parentWidget() != content) return;
        const QSize size = control_->sizeHint();
        // In a content view of 320 by 50, a switch of 20 by 20 goes to x = 320 - 20 - 10 = 290 and
        // y = (50 - 20) / 2 = 15.
        control_->setGeometry(content->width() - size.width() - 10,
                              (content->height() - size.height()) / 2, size.width(), size.height());
    }

    QPointer<QCheckBox> control_;
};

}  // namespace

// The rows as a list for the table: one row per entry of `rows()`.
class GroupSettingViewController::RowsModel : public QAbstractListModel {
public:
    explicit RowsModel(GroupSettingViewController& screen)
        : QAbstractListModel(&screen), screen_(screen) {}
    // The model keeps its own copy of the list, empty until the first reload, so a change of the
    // switches reaches the table only through this reset.
    void reload() {
        beginResetModel();
        rows_ = screen_.rows();
        endResetModel();
    }
    // An index outside the list gives a default Row instead of an assertion.
    Row rowAt(int row) const { return rows_.value(row); }
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!checkIndex(index, CheckIndexOption::IndexIsValid) || role != Qt::DisplayRole)
            return {};
        if (rows_[index.row()] == Row::block)
            return chatText(QStringLiteral("group.setting.blockMessage"));
        // The text follows the switch as it stands, saved or not. No dataChanged is needed, since
        // each toggle resets the whole model.
        return chatText(screen_.pushSwitch_->isChecked()
                            ? QStringLiteral("group.setting.receiveAndPrompt")
                            : QStringLiteral("group.setting.receiveAndUnprompt"));
    }

private:
    GroupSettingViewController& screen_;
    QList<Row> rows_;
};

GroupSettingViewController::GroupSettingViewController(const KXAppContext& context,
                                                       std::shared_ptr<ImGroup> group,
                                                       QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      chat_(&context.chatManager()),
      group_(std::move(group)) {
    setObjectName(QStringLiteral("GroupSettingViewController"));
    const QString me = chat_->loginInfo().value(QStringLiteral("username")).toString();
    // The check for an empty name keeps a missing login from matching a group whose owner is
    // empty.
    isOwner_ = group_ && !me.isEmpty() && group_->owner == me;
}

QList<GroupSettingViewController::Row> GroupSettingViewController::rows() const {
    // The owner is tested first, so the state of the block switch has no effect on the owner's
    // list. For others, block off gives {block, push} and block on gives {block}, as the push
    // choice is not offered for a blocked group.
    if (isOwner_) return {Row::push};
    if (blockSwitch_ && blockSwitch_->isChecked()) return {Row::block};
    return {Row::block, Row::push};
}

void GroupSettingViewController::viewDidLoad() {
    setTitle(chatText(QStringLiteral("title.groupSetting")));
    // The owner gets no save item because pushSwitchChanged() sends the one setting shown. The
    // choice is made here once; a later change of isOwner_ does not add or remove the item.
    if (!isOwner_) {
        QAction* save = navigationItem()->setRightItem(chatText(QStringLiteral("save")),
                                                       [this] { saveAction(); });
        save->setObjectName(QStringLiteral("save"));
    }
    // These are the values saveAction() compares with. They move on only when the service has
    // accepted a change, not when a switch is toggled.
    savedBlocked_ = group_->isBlocked;
    savedPush_ = group_->isPushNotificationEnabled;
    pushSwitch_ = new QCheckBox(this);
    pushSwitch_->setObjectName(QStringLiteral("pushSwitch"));
    // Both switches get their state before toggled is connected. Otherwise setting it could send a
    // request for the owner and would call reloadRows() while rowsModel_ is not made yet.
    pushSwitch_->setChecked(group_->isPushNotificationEnabled);
    blockSwitch_ = new QCheckBox(this);
    blockSwitch_->setObjectName(QStringLiteral("blockSwitch"));
    blockSwitch_->setChecked(group_->isBlocked);
    connect(pushSwitch_, &QCheckBox::toggled, this, [this] { pushSwitchChanged(); });
    connect(blockSwitch_, &QCheckBox::toggled, this, [this] { reloadRows(); });

    rowsModel_ = new RowsModel(*this);
    table_ = new platform::TableView(platform::TableView::Style::Plain, this);
    table_->setRowHeight(kChatRowHeight);
    table_->setTableFooterView(new QWidget);
    table_->setCellFactory([this](platform::TableView& table, const QModelIndex& index) {
        const QString id = QStringLiteral("Cell");
        auto* cell = static_cast<SwitchRow*>(table.dequeueCell(id));
        // The cast above holds because this factory makes the table's cells, and those with this
        // id are all SwitchRow. Another kind of cell needs another id.
        if (!cell) cell = new SwitchRow(id);
        cell->textLabel()->setText(index.data().toString());
        // The switches are kept by the screen: each row borrows its own.
        cell->setSwitch(rowsModel_->rowAt(index.row()) == Row::block ? blockSwitch_ : pushSwitch_);
        return static_cast<platform::TableViewCell*>(cell);
    });
    connect(table_, &platform::TableView::rowTapped, this, [this](const QModelIndex& index) {
        if (auto path = table_->indexPathFor(index)) table_->deselectRow(*path);
    });
    table_->setModel(rowsModel_);
    table_->setGeometry(rect());
    reloadRows();
}

void GroupSettingViewController::resizeEvent(QResizeEvent* event) {
    platform::Screen::resizeEvent(event);
    if (table_) table_->setGeometry(rect());
}

void GroupSettingViewController::reloadRows() {
    // The switches leave the rows before the rows are made again.
    pushSwitch_->setParent(this);
    blockSwitch_->setParent(this);
    // At the first load the switches are already children of the screen, so setParent() does
    // nothing and does not hide them. Without hide() a switch that gets no row, such as push while
    // blocked, would appear on the bare screen.
    pushSwitch_->hide();
    blockSwitch_->hide();
    rowsModel_->reload();
}

void GroupSettingViewController::viewWillDisappear(bool) {
    hud_.hideHud();
}

void GroupSettingViewController::pushSwitchChanged() {
    // The switch says "push" and the call takes "ignore", so the value is turned round: switching
    // push off asks for ignore = true.
    if (isOwner_) isIgnoreGroup(!pushSwitch_->isChecked());
    reloadRows();
}

void GroupSettingViewController::isIgnoreGroup(bool ignore) {
    hud_.showHudInView(this, chatText(QStringLiteral("group.setting.save")));
    // The answer may come after the screen is gone; the guarded pointer is then null and the
    // answer is dropped.
    QPointer<GroupSettingViewController> self(this);
    chat_->ignoreGroupPush(
        group_->groupId, ignore,
        [self](const std::vector<std::shared_ptr<ImGroup>>&, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            veskShowHint(self, chatText(error ? QStringLiteral("group.setting.fail")
                                              : QStringLiteral("group.setting.success")));
        });
}

void GroupSettingViewController::saveAction() {
    const bool block = blockSwitch_->isChecked();
    const bool push = pushSwitch_->isChecked();
    const bool blockChanged = block != savedBlocked_;
    const bool pushChanged = push != savedPush_;
    // begin() is asked last, so a press with nothing changed does not start a submission that no
    // answer would end.
    if (!(blockChanged || pushChanged) || !submission_->begin()) return;
    // Each call ends with its own hint; the save ends with the last of them.
    auto waiting = std::make_shared<int>(int(blockChanged) + int(pushChanged));
    // Both counters are shared because each request holds its own copy of `answered`. The count is
    // complete before the first request goes out, so an immediate first answer cannot end a save
    // that has a second call to make.
    auto failed = std::make_shared<bool>(false);
    QPointer<GroupSettingViewController> self(this);
    const auto answered = [self, waiting, failed](const std::optional<ImError>& error,
                                                  const std::function<void()>& saved) {
        if (!self) return;
        self->hud_.hideHud();
        veskShowHint(self, chatText(error ? QStringLiteral("group.setting.fail")
                                          : QStringLiteral("group.setting.success")));
        // A part that succeeds is recorded even if the other fails. If block is accepted and push
        // is refused, savedBlocked_ moves on, the save counts as failed, and the next press sends
        // only push.
        if (error)
            *failed = true;
        else
            saved();
        if (--*waiting > 0) return;
        if (*failed)
            self->submission_->failed();
        else
            self->submission_->ended();
    };
    if (blockChanged) {
        hud_.showHudInView(this, chatText(QStringLiteral("group.setting.save")));
        auto done = [self, answered, block](const std::shared_ptr<ImGroup>&,
                                            const std::optional<ImError>& error) {
            // `block` is the value that was sent; the switch may have been toggled again before
            // the answer. `self` needs no check here, because `answered` returns before calling
            // this when the screen is gone.
            answered(error, [self, block] { self->savedBlocked_ = block; });
        };
        if (block)
            chat_->blockGroup(group_->groupId, done);
        else
            chat_->unblockGroup(group_->groupId, done);
    }
    if (pushChanged) {
        hud_.showHudInView(this, chatText(QStringLiteral("group.setting.save")));
        chat_->ignoreGroupPush(group_->groupId, !push,
                               [self, answered, push](const std::vector<std::shared_ptr<ImGroup>>&,
                                                      const std::optional<ImError>& error) {
                                   answered(error, [self, push] { self->savedPush_ = push; });
                               });
    }
}

void GroupSettingViewController::setChatManager(ImChatManager& chat) {
    chat_ = &chat;
    // Another manager can mean another login, so ownership is worked out again.
    const QString me = chat_->loginInfo().value(QStringLiteral("username")).toString();
    isOwner_ = group_ && !me.isEmpty() && group_->owner == me;
}

}  // namespace kx::app
