#pragma once
// The people banned from a group, as a grid of avatar tiles, for its owner: a long press turns
// the delete mode on (every other person's tile shows its delete button), a tap turns it off,
// and a delete button lifts that ban. Leaving the screen after any lift was attempted posts
// "GroupBansChanged", on which the group details read their members again. One lift at a time
// (KXFormSubmission): a second press while one is under way lifts nothing.
#include <QPointer>
#include <memory>

#include "chat/ui/base_view_controller.h"
#include "chatkit/ui/vesk_hud.h"
#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "core/im_message.h"
#include "core/ui/form_submission.h"

namespace platform {
class GestureRecognizer;
}

namespace kx::app {

class ContactView;

class GroupBansViewController : public BaseViewController {
    Q_OBJECT
public:
    GroupBansViewController(const KXAppContext& context, std::shared_ptr<ImGroup> group,
                            QWidget* parent = nullptr);

    const QStringList& bans() const { return bans_; }
    bool isUpdate() const { return isUpdate_; }
    bool isEditing() const { return isEditing_; }
    QWidget* scrollView() const { return grid_; }
    QList<ContactView*> tiles() const;

    void fetchGroupBans();
    void setScrollViewEditing(bool editing);
    void unban(int index);
    // The back button: "GroupBansChanged" when a lift was attempted, then the screen pops.
    void back();

    // The chat service the screen talks to: the context's unless set (before the screen
    // loads); screens it opens get the same.
    void setChatManager(ImChatManager& chat);

protected:
    void viewDidLoad() override;
    // The grid stretches with the screen; its tiles keep their places.
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshScrollView();

    KXAppContext context_;
    ImChatManager* chat_;
    std::shared_ptr<ImGroup> group_;
    QStringList bans_;
    VeskHud hud_;
    KXFormSubmission* submission_ = new KXFormSubmission(this);
    QWidget* grid_ = nullptr;
    platform::GestureRecognizer* gestures_ = nullptr;
    bool isUpdate_ = false;
    bool isEditing_ = false;
};

}  // namespace kx::app
