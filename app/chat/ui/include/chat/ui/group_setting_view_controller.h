#pragma once
// A group's settings for the account: whether its messages alert (the owner's change applies at
// once), and for a member whether its messages are blocked at all, applied with "save" together
// with the alert switch. Each call to the chat service ends with a success or failure hint; the
// switches keep the user's choice either way. A save goes once per press until its answers, and
// saving again sends only what changed since the last save that succeeded; the group record
// handed in stays as it was (KXFormSubmission).
#include <QAbstractListModel>
#include <memory>

#include "chatkit/ui/vesk_hud.h"
#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "core/im_message.h"
#include "core/ui/form_submission.h"
#include "platform/screen.h"
#include "platform/table_view.h"

class QCheckBox;

namespace kx::app {

class GroupSettingViewController : public platform::Screen {
    Q_OBJECT
public:
    enum class Row { push, block };

    GroupSettingViewController(const KXAppContext& context, std::shared_ptr<ImGroup> group,
                               QWidget* parent = nullptr);

    bool isOwner() const { return isOwner_; }
    QCheckBox* pushSwitch() const { return pushSwitch_; }
    QCheckBox* blockSwitch() const { return blockSwitch_; }
    platform::TableView* tableView() const { return table_; }
    // The rows shown: the owner the push row; a member the block row, and the push row while
    // the block switch is off.
    QList<Row> rows() const;

    void saveAction();

    // The chat service the screen talks to: the context's unless set (before the screen
    // loads); screens it opens get the same.
    void setChatManager(ImChatManager& chat);

protected:
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pushSwitchChanged();
    void isIgnoreGroup(bool ignore);
    void reloadRows();

    KXAppContext context_;
    ImChatManager* chat_;
    std::shared_ptr<ImGroup> group_;
    bool isOwner_ = false;
    VeskHud hud_;
    KXFormSubmission* submission_ = new KXFormSubmission(this);
    // What the service holds, as far as the screen knows: the group record's flags, then what
    // each save set.
    bool savedBlocked_ = false;
    bool savedPush_ = false;
    QCheckBox* pushSwitch_ = nullptr;
    QCheckBox* blockSwitch_ = nullptr;
    platform::TableView* table_ = nullptr;
    class RowsModel;
    RowsModel* rowsModel_ = nullptr;
};

}  // namespace kx::app
