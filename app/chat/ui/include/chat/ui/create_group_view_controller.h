#pragma once
// The form that creates a chat group: its name (the subject), a description, two switches that
// choose its kind, and its first members from the member picker. Finishing the picker creates
// the group at once (at most 199 chosen, so that with the owner the group holds at most 200);
// on success the form closes, on failure it stays with its entries. One group per press until
// the answer, and none once made (KXFormSubmission).
#include <QPointer>

#include "chat/ui/vk_text_view.h"
#include "chatkit/ui/vesk_hud.h"
#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "core/im_message.h"
#include "core/ui/form_submission.h"
#include "core/user_info.h"
#include "platform/screen.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace kx::app {

class CreateGroupViewController : public platform::Screen {
    Q_OBJECT
public:
    static constexpr int kMaxUsersCount = 200;

    explicit CreateGroupViewController(const KXAppContext& context, QWidget* parent = nullptr);

    // The kind of group the two switches choose: 0 private, only the owner invites; 1 private,
    // members invite; 2 public, joining needs approval; 3 public, open.
    static ImGroupStyle groupStyleFor(bool isPublic, bool isMemberOn);

    bool isPublic() const { return isPublic_; }
    bool isMemberOn() const { return isMemberOn_; }
    QLineEdit* textField() const { return textField_; }
    VKTextView* textView() const { return textView_; }
    QCheckBox* groupTypeSwitch() const { return typeSwitch_; }
    QCheckBox* groupMemberSwitch() const { return memberSwitch_; }
    QLabel* groupTypeLabel() const { return typeLabel_; }
    QLabel* groupMemberTitleLabel() const { return memberTitleLabel_; }
    QLabel* groupMemberLabel() const { return memberLabel_; }

    // The right bar button: opens the picker once a name is typed.
    void addContacts();
    // The picker's answer: false keeps it open (too many chosen).
    bool didFinishSelectedSources(const QList<std::shared_ptr<KXUserInfo>>& chosen);

    // The chat service the screen talks to: the context's unless set (before the screen
    // loads); screens it opens get the same.
    void setChatManager(ImChatManager& chat);

protected:
    void viewDidLoad() override;
    // The fields and the permissions span the screen but for a margin each side.
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeForm();
    void groupTypeChange();
    void groupMemberChange();

    KXAppContext context_;
    ImChatManager* chat_;
    VeskHud hud_;
    KXFormSubmission* submission_;
    bool isPublic_ = false;
    bool isMemberOn_ = false;
    QLineEdit* textField_ = nullptr;
    VKTextView* textView_ = nullptr;
    QCheckBox* typeSwitch_ = nullptr;
    QCheckBox* memberSwitch_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QLabel* memberTitleLabel_ = nullptr;
    QLabel* memberLabel_ = nullptr;
    QWidget* panel_ = nullptr;
};

}  // namespace kx::app
