#pragma once
// A group's subject: shown in a field that only the owner may edit; the owner's "save" renames
// the group. A rename that succeeds writes the new subject into the group conversation's
// "groupSubject" (the chat title reads it) and closes the screen; one that fails shows why and
// stays, with the text typed.
#include <QPointer>
#include <memory>

#include "chatkit/ui/vesk_hud.h"
#include "core/app_context.h"
#include "core/im_chat_manager.h"
#include "core/im_message.h"
#include "core/ui/form_submission.h"
#include "platform/screen.h"

class QLineEdit;

namespace kx::app {

class GroupSubjectChangingViewController : public platform::Screen {
    Q_OBJECT
public:
    GroupSubjectChangingViewController(const KXAppContext& context, std::shared_ptr<ImGroup> group,
                                       QWidget* parent = nullptr);

    bool isOwner() const { return isOwner_; }
    QLineEdit* subjectField() const { return field_; }
    void saveSubject();

    // The chat service the screen talks to: the context's unless set (before the screen
    // loads); screens it opens get the same.
    void setChatManager(ImChatManager& chat);

signals:
    void renamed(const QString& subject);

protected:
    void viewDidLoad() override;
    // The field stretches with the screen.
    void resizeEvent(QResizeEvent* event) override;

private:
    void back();

    KXAppContext context_;
    ImChatManager* chat_;
    std::shared_ptr<ImGroup> group_;
    bool isOwner_ = false;
    VeskHud hud_;
    KXFormSubmission* submission_ = new KXFormSubmission(this);
    QLineEdit* field_ = nullptr;
};

}  // namespace kx::app
