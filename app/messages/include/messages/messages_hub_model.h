#pragma once
// The rows of the messages tab as a sectioned item model (each top-level row a section, its
// children the rows): section 0 the three entry rows (announcements, device alarms, system
// messages) with their unread counts, section 1 the chat-group row, section 2 one row per chat
// conversation, newest first. A video-only account has section 0 alone. Only conversation rows
// can be deleted.
#include <QAbstractItemModel>
#include <QColor>
#include <QTimeZone>
#include <memory>
#include <vector>

#include "chatkit/vesk_conversation_model.h"
#include "core/im_message.h"

namespace kx::app {

class ImChatManager;
class KXAppManager;

// A chat conversation as the chat kit's rows read it: they follow its unread count.
class KXHubConversation : public VeskConversation {
public:
    explicit KXHubConversation(std::shared_ptr<ImConversation> conversation)
        : conversation_(std::move(conversation)) {}
    QString chatter() const override { return conversation_->chatter; }
    ImConversationType conversationType() const override { return conversation_->conversationType; }
    qint64 unreadMessagesCount() const override { return conversation_->unreadMessagesCount; }
    const std::shared_ptr<ImConversation>& imConversation() const { return conversation_; }

private:
    std::shared_ptr<ImConversation> conversation_;
};

struct KXHubConversationRow {
    std::shared_ptr<ImConversation> conversation;
    std::shared_ptr<VeskConversationModel> model;
    QString detail;  // the latest message's text or kind
    QString time;    // its day
};

// The conversation rows of the chat service now, newest first: each one's title and picture
// (the contact's nick name and avatar, a group's subject from the cached group list, a group
// conversation's dictionary stored when it was brought up to date) and its unread-count event
// switched on.
std::vector<KXHubConversationRow> hubConversationRows(
    ImChatManager& chat, const KXAppManager& session,
    const QTimeZone& zone = QTimeZone::systemTimeZone());

class KXMessagesHubModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Section { entrySection = 0, groupSection = 1, conversationSection = 2 };
    enum EntryRow { afficheRow = 0, alarmRow = 1, systemMessageRow = 2 };
    enum Role {
        ImageNameRole = Qt::UserRole + 1,  // QString: the entry row's icon
        PlateColorRole,                    // QColor: the entry row's plate
        BadgeRole,                         // QString: the entry row's count (null: no badge)
        DetailRole,                        // QString: a conversation's second line
        TimeRole,                          // QString: a conversation's day
        ChatterRole,                       // QString: a conversation's chatter
        EditableRole,                      // bool: the row can be deleted
        RowHeightRole,                     // int: the row's height in points
    };

    explicit KXMessagesHubModel(QObject* parent = nullptr);

    bool onlyVideo() const { return onlyVideo_; }
    void setOnlyVideo(bool onlyVideo);
    // The three counts as stored (decimal texts; absent or unreadable count 0).
    void setCounts(const QString& affiche, const QString& alarm, const QString& sysMsg);
    QString count(EntryRow row) const;
    void setConversationRows(std::vector<KXHubConversationRow> rows);
    const std::vector<KXHubConversationRow>& conversationRows() const { return rows_; }
    // Removes conversation row `row` (nothing for a row out of range).
    void removeConversationRow(int row);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    int sectionCount() const { return onlyVideo_ ? 1 : 3; }
    QVariant entryData(int row, int role) const;
    QVariant conversationData(int row, int role) const;

    bool onlyVideo_ = false;
    QString counts_[3];
    std::vector<KXHubConversationRow> rows_;
};

}  // namespace kx::app
