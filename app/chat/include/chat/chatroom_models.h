#pragma once
// The chat-room screens' models: every room of the service (fetched in one request; a destroyed
// room leaves the list), the rooms the account joined before (kept per account in the user
// defaults under "OnceJoinedChatrooms_<account>", sorted by name regardless of case; a room the
// account is put out of, or that the service no longer has, is forgotten), and one room's details
// (its information, then its occupants).
#include <QAbstractListModel>
#include <memory>
#include <vector>

#include "core/im_chat_manager.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

class ChatroomListModel : public QAbstractListModel, public ImChatManagerDelegate {
    Q_OBJECT
public:
    enum Role { ChatroomIdRole = Qt::UserRole + 1 };

    explicit ChatroomListModel(ImChatManager& chat, QObject* parent = nullptr);
    ~ChatroomListModel() override;

    // `loadingChanged(true)`, the request, then the list (emptied on a failure).
    void reloadDataSource();
    std::shared_ptr<ImChatroom> chatroomAt(int row) const;
    const std::vector<std::shared_ptr<ImChatroom>>& dataSource() const { return rooms_; }
    // What a row shows: the subject, or the id when the room has none.
    static QString titleOf(const ImChatroom& room);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& room, int reason) override;

signals:
    void loadingChanged(bool loading);

private:
    ImChatManager& chat_;
    std::vector<std::shared_ptr<ImChatroom>> rooms_;
};

struct MyChatroom {
    QString chatroomId;
    QString chatroomName;  // may be empty
    static MyChatroom chatroomWithId(const QString& id, const QString& name);
};

class MyChatroomListModel : public QAbstractListModel, public ImChatManagerDelegate {
    Q_OBJECT
public:
    enum Role { ChatroomIdRole = Qt::UserRole + 1 };

    MyChatroomListModel(ImChatManager& chat, platform::UserDefaults& defaults,
                        QObject* parent = nullptr);
    ~MyChatroomListModel() override;

    // From the user defaults; then the service's room list is asked, and a remembered room it
    // no longer has is forgotten, with `hint("chatroom.notExist")`.
    void reloadDataSource();
    const std::vector<MyChatroom>& dataSource() const { return rooms_; }
    // Forgets the row's room here only: the account stays in the room on the service.
    void removeRow(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& room, int reason) override;

signals:
    void hint(const QString& key);

private:
    QString account() const;
    void forget(const QStringList& ids);

    ImChatManager& chat_;
    platform::UserDefaults& defaults_;
    std::vector<MyChatroom> rooms_;
    std::uint64_t generation_ = 0;  // tells a late room list from the current reload
};

// One room's details: the information, then its occupants, both needed; a failure of either
// leaves an id-only room with no occupants and gives `hint("chatroom.fetchInfoFail")`.
class ChatroomDetailModel : public QAbstractListModel {
    Q_OBJECT
public:
    ChatroomDetailModel(ImChatManager& chat, const QString& chatroomId, QObject* parent = nullptr);

    void fetchChatroomInfo();
    const ImChatroom& chatroom() const { return room_; }
    const QStringList& occupants() const { return occupants_; }
    // Rows of member tiles, five to a row: (n + 1) / 5, plus one when n + 1 is no multiple of 5.
    static int tileRows(int members);
    // "members / maximum" as the count row shows it.
    QString occupantCountText() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

signals:
    void loadingChanged(bool loading);
    void hint(const QString& key);
    void titleChanged(const QString& title);

private:
    ImChatManager& chat_;
    ImChatroom room_;
    QStringList occupants_;
};

}  // namespace kx::app
