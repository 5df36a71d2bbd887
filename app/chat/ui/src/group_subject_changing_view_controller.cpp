/*
 * Lets the owner of a group edit its subject and shows it read-only to everybody else. Save sends
 * the text to the chat service; on success the returned group is copied into the shared record,
 * the conversation's stored data is updated, listeners are told and the screen closes, while a
 * failure leaves the typed text in place. The chat manager must be set before the view loads,
 * since ownership decides then whether there is a save item and an editable field.
 */
#include "chat/ui/group_subject_changing_view_controller.h"

#include <QLineEdit>

#include "chat/ui/chat_screen_look.h"
#include "chat/ui/chat_texts.h"
#include "chat/vk_group_conversation.h"
#include "core/im_chat_manager.h"
#include "core/im_error_text.h"
#include "platform/navigation_controller.h"

namespace kx::app {

GroupSubjectChangingViewController::GroupSubjectChangingViewController(
    const KXAppContext& context, std::shared_ptr<ImGroup> group, QWidget* parent)
    : platform::Screen(parent),
      context_(context),
      chat_(&context.chatManager()),
      group_(std::move(group)) {
    setObjectName(QStringLiteral("GroupSubjectChangingViewController"));
    const QString me = chat_->loginInfo().value(QStringLiteral("username")).toString();
    // With no group or no login name the user is not the owner, and an empty name cannot match an
    // empty owner.
    isOwner_ = group_ && !me.isEmpty() && group_->owner == me;
}

void GroupSubjectChangingViewController::viewDidLoad() {
    setTitle(chatText(QStringLiteral("title.groupSubjectChanging")));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);
    // The bar's own back item ("‹" and the title of the screen below).
    navigationItem()->setBackAction([this] { this->back(); });
    if (isOwner_) {
        QAction* save = navigationItem()->setRightItem(chatText(QStringLiteral("save")),
                                                       [this] { saveSubject(); });
        save->setObjectName(QStringLiteral("save"));
    }
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(chatText(QStringLiteral("group.setting.subject")));
    field_->setText(group_->groupSubject);
    field_->setEnabled(isOwner_);
    field_->setTextMargins(5, 0, 5, 0);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { border: 1px solid lightgrey; border-radius: 5px; }"));
    // Return only ends the editing; the rename is sent by the save item alone.
    connect(field_, &QLineEdit::returnPressed, field_, &QWidget::clearFocus);
    // Places the field now, without waiting for a resize. The null event tells resizeEvent() to
    // skip the base class, which expects a real one.
    resizeEvent(nullptr);
}

void GroupSubjectChangingViewController::resizeEvent(QResizeEvent* event) {
    if (event) platform::Screen::resizeEvent(event);
    // The field keeps 20 free on both sides: a width of 320 gives 280, and a width under 40 gives
    // 0 instead of a negative size.
    if (field_) field_->setGeometry(20, 80, std::max(0, width() - 40), 40);
}

void GroupSubjectChangingViewController::back() {
    if (field_) field_->clearFocus();
    // A late answer can call this when another screen lies on top; popping then would close that
    // one instead.
    if (auto* nav = navigationController())
        if (nav->topScreen() == this) nav->popScreen(true);
}

void GroupSubjectChangingViewController::saveSubject() {
    // One rename per press until its answer, and none once renamed (the screen goes).
    if (!submission_->begin()) return;
    hud_.showHudInView(this, chatText(QStringLiteral("group.setting.save")));
    QPointer<GroupSubjectChangingViewController> self(this);
    chat_->changeGroupSubject(
        field_->text(), group_->groupId,
        [self](const std::shared_ptr<ImGroup>& group, const std::optional<ImError>& error) {
            if (!self) return;
            self->hud_.hideHud();
            // An answer without a group counts as a failure even if it has no error, because the
            // code below reads the new subject from it.
            if (error || !group) {
                self->submission_->failed();
                // Said, and the screen stays with what was typed.
                veskShowHint(self, error ? imErrorText(*error)
                                         : chatText(QStringLiteral("group.renameFail")));
                return;
            }
            self->submission_->succeeded();
            // The subject as the chat service now has it (the records here are copies).
            *self->group_ = *group;
            VKWriteGroupConversationExt(*self->chat_, *group);
            // Listeners are told before back(), as the screen may not outlast the pop.
            emit self->renamed(group->groupSubject);
            self->back();
        });
}

void GroupSubjectChangingViewController::setChatManager(ImChatManager& chat) {
    chat_ = &chat;
    const QString me = chat_->loginInfo().value(QStringLiteral("username")).toString();
    isOwner_ = group_ && !me.isEmpty() && group_->owner == me;
}

}  // namespace kx::app
