#pragma once
// The kit's list of every chat conversation, newest first: ordered by the time of each
// conversation's latest message (later first, equal times by chatter, conversations without a
// message last). Each row is an `IConversationModel` with the second line (the latest message)
// and the time text; a data source may make the models and the two texts itself. The rows are
// made again when the unread count or the group list changes.
#include <QAbstractListModel>
#include <QTimeZone>
#include <functional>
#include <memory>
#include <vector>

#include "chatkit/vesk_conversation_model.h"
#include "core/im_chat_manager.h"

namespace kx::app {

// A conversation of the chat service as the kit reads it.
class VeskImConversation : public VeskConversation {
public:
    explicit VeskImConversation(std::shared_ptr<ImConversation> conversation)
        : conversation_(std::move(conversation)) {}
    QString chatter() const override { return conversation_->chatter; }
    ImConversationType conversationType() const override { return conversation_->conversationType; }
    qint64 unreadMessagesCount() const override { return conversation_->unreadMessagesCount; }
    const std::shared_ptr<ImConversation>& imConversation() const { return conversation_; }

private:
    std::shared_ptr<ImConversation> conversation_;
};

struct VeskConversationListDataSource {
    // None skips the conversation.
    std::function<std::shared_ptr<IConversationModel>(const std::shared_ptr<ImConversation>&)>
        modelForConversation;
    std::function<QString(const IConversationModel&)> latestMessageTitle;
    std::function<QString(const IConversationModel&)> latestMessageTime;
};

class VeskConversationListModel : public QAbstractListModel, public ImChatManagerDelegate {
    Q_OBJECT
public:
    enum Role {
        LatestMessageTitleRole = Qt::UserRole + 1,
        LatestMessageTimeRole,
        UnreadCountRole,
        ChatterRole,
    };

    explicit VeskConversationListModel(ImChatManager& chat, QObject* parent = nullptr);
    ~VeskConversationListModel() override;

    void setDataSource(VeskConversationListDataSource source) { source_ = std::move(source); }
    // The time texts' zone (the device's by default).
    void setTimeZone(const QTimeZone& zone) { zone_ = zone; }

    void reload();
    std::shared_ptr<IConversationModel> modelAt(int row) const;
    // Removes the conversation and its messages from the service at once, then the row.
    void removeConversation(int row);

    // The screen's own texts of a conversation's latest message.
    static QString latestMessageTitle(const ImConversation& conversation);
    static QString latestMessageTime(const ImConversation& conversation, const QTimeZone& zone);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void didUnreadMessagesCountChanged() override { reload(); }
    void didUpdateGroupList(const std::vector<std::shared_ptr<ImGroup>>&,
                            const std::optional<ImError>&) override {
        reload();
    }

private:
    std::shared_ptr<ImConversation> imConversationOf(const IConversationModel& model) const;

    ImChatManager& chat_;
    VeskConversationListDataSource source_;
    QTimeZone zone_ = QTimeZone::systemTimeZone();
    std::vector<std::shared_ptr<IConversationModel>> rows_;
};

}  // namespace kx::app
