/*
 * Three list models over chatrooms: the rooms the service returns, the rooms remembered for the
 * signed-in account, and the occupants of one room. Each asks the chat manager with a callback
 * that holds the model in a QPointer, so an answer arriving after destruction is ignored. The
 * first two register as delegates to drop rooms the account is put out of. Remembered rooms are
 * read from user defaults and shown at once, then checked against the service's list; forget
 * removes the missing ones from rows and defaults. The detail model fetches room information, then
 * occupants, and publishes both together.
 */
#include "chat/chatroom_models.h"

#include <QPointer>
#include <algorithm>

#include "chatkit/vesk_joined_chatrooms.h"
#include "platform/user_defaults.h"

namespace kx::app {

// ---- All rooms.

ChatroomListModel::ChatroomListModel(ImChatManager& chat, QObject* parent)
    : QAbstractListModel(parent), chat_(chat) {
    chat_.addDelegate(this);
}

ChatroomListModel::~ChatroomListModel() {
    chat_.removeDelegate(this);
}

QString ChatroomListModel::titleOf(const ImChatroom& room) {
    return room.chatroomSubject.isEmpty() ? room.chatroomId : room.chatroomSubject;
}

void ChatroomListModel::reloadDataSource() {
    emit loadingChanged(true);
    QPointer<ChatroomListModel> self(this);
    chat_.fetchChatrooms([self](const ImCursorResult<std::shared_ptr<ImChatroom>>& result,
                                const std::optional<ImError>& e) {
        if (!self) return;
        self->beginResetModel();
        // A failed fetch empties the list rather than leaving rooms from an earlier load.
        self->rooms_ = e ? std::vector<std::shared_ptr<ImChatroom>>{} : result.list;
        self->endResetModel();
        emit self->loadingChanged(false);
    });
}

std::shared_ptr<ImChatroom> ChatroomListModel::chatroomAt(int row) const {
    return row >= 0 && row < int(rooms_.size()) ? rooms_[size_t(row)] : nullptr;
}

int ChatroomListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rooms_.size());
}

QVariant ChatroomListModel::data(const QModelIndex& index, int role) const {
    // An invalid index has row -1, for which chatroomAt gives null.
    const auto room = chatroomAt(index.row());
    if (!index.isValid() || !room) return {};
    if (role == Qt::DisplayRole) return titleOf(*room);
    if (role == ChatroomIdRole) return room->chatroomId;
    if (role == Qt::DecorationRole) return QStringLiteral("groupPublicHeader");
    return {};
}

void ChatroomListModel::kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& room, int reason) {
    if (!room || reason != 2) return;  // a removed account still sees the room
    for (size_t i = 0; i < rooms_.size(); ++i)
        if (rooms_[i]->chatroomId == room->chatroomId) {
            beginRemoveRows({}, int(i), int(i));
            rooms_.erase(rooms_.begin() + long(i));
            endRemoveRows();
            return;
        }
}

// ---- Remembered rooms.

MyChatroom MyChatroom::chatroomWithId(const QString& id, const QString& name) {
    MyChatroom r;
    r.chatroomId = id;
    r.chatroomName = name;
    return r;
}

MyChatroomListModel::MyChatroomListModel(ImChatManager& chat, platform::UserDefaults& defaults,
                                         QObject* parent)
    : QAbstractListModel(parent), chat_(chat), defaults_(defaults) {
    chat_.addDelegate(this);
}

MyChatroomListModel::~MyChatroomListModel() {
    chat_.removeDelegate(this);
}

QString MyChatroomListModel::account() const {
    return chat_.loginInfo().value(QStringLiteral("username")).toString();
}

void MyChatroomListModel::reloadDataSource() {
    beginResetModel();
    rooms_.clear();
    const QVariantMap stored = veskJoinedChatrooms(defaults_, account());
    for (auto it = stored.begin(); it != stored.end(); ++it)
        rooms_.push_back(MyChatroom::chatroomWithId(it.key(), it.value().toString()));
    // The map yields ids in ascending order and the sort is stable, so rooms whose names differ
    // only in case, or not at all, stay in id order.
    std::stable_sort(rooms_.begin(), rooms_.end(), [](const MyChatroom& a, const MyChatroom& b) {
        return a.chatroomName.compare(b.chatroomName, Qt::CaseInsensitive) < 0;
    });
    endResetModel();
    if (rooms_.empty()) return;
    // Numbers this check so that a late answer to an earlier one is ignored: if two reloads ask as
    // 1 and 2, the answer carrying 1 no longer equals generation_.
    const std::uint64_t generation = ++generation_;
    QPointer<MyChatroomListModel> self(this);
    chat_.fetchChatrooms(
        [self, generation](const ImCursorResult<std::shared_ptr<ImChatroom>>& result,
                           const std::optional<ImError>& e) {
            // Without an answer nothing is known to be gone.
            if (!self || e || generation != self->generation_) return;
            // The ids are gathered first because forget erases from rooms_, which would break the
            // loop over it. One hint covers them all.
            QStringList gone;
            for (const MyChatroom& r : self->rooms_) {
                const bool exists =
                    std::any_of(result.list.begin(), result.list.end(),
                                [&](const auto& room) { return room->chatroomId == r.chatroomId; });
                if (!exists) gone << r.chatroomId;
            }
            if (gone.isEmpty()) return;
            self->forget(gone);
            emit self->hint(QStringLiteral(QT_TRANSLATE_NOOP("contactText", "chatroom.notExist")));
        });
}

// Removes the rows one by one, each with its own notification, then writes the account's stored
// map once without those ids.
void MyChatroomListModel::forget(const QStringList& ids) {
    for (const QString& id : ids)
        for (size_t i = 0; i < rooms_.size(); ++i)
            if (rooms_[i].chatroomId == id) {
                beginRemoveRows({}, int(i), int(i));
                rooms_.erase(rooms_.begin() + long(i));
                endRemoveRows();
                // The erase shifted the later rows, so the scan for this id ends and the next id
                // starts from row 0.
                break;
            }
    const QString key = veskJoinedChatroomsKey(account());
    QVariantMap stored = defaults_.dictionary(key);
    for (const QString& id : ids) stored.remove(id);
    defaults_.setObject(key, stored);
    defaults_.synchronize();
}

void MyChatroomListModel::removeRow(int row) {
    if (row < 0 || row >= int(rooms_.size())) return;
    // The braces copy the id into a list, which stays valid after forget erases the row it came
    // from.
    forget({rooms_[size_t(row)].chatroomId});
}

int MyChatroomListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rooms_.size());
}

QVariant MyChatroomListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rooms_.size())) return {};
    const MyChatroom& r = rooms_[size_t(index.row())];
    if (role == Qt::DisplayRole) return r.chatroomName.isEmpty() ? r.chatroomId : r.chatroomName;
    if (role == ChatroomIdRole) return r.chatroomId;
    return {};
}

void MyChatroomListModel::kickedOutOfChatroom(const std::shared_ptr<ImChatroom>& room, int) {
    if (!room) return;
    // Any reason counts here, unlike in ChatroomListModel. The check spares a write to the
    // defaults for rooms that were not remembered.
    const bool remembered = std::any_of(rooms_.begin(), rooms_.end(), [&](const MyChatroom& r) {
        return r.chatroomId == room->chatroomId;
    });
    if (remembered) forget({room->chatroomId});
}

// ---- One room's details.

ChatroomDetailModel::ChatroomDetailModel(ImChatManager& chat, const QString& chatroomId,
                                         QObject* parent)
    : QAbstractListModel(parent), chat_(chat) {
    room_.chatroomId = chatroomId;
}

int ChatroomDetailModel::tileRows(int members) {
    // Five tiles a row, with one tile beyond the members, rounded up: 4 members give 5 tiles and 1
    // row, 5 members give 6 tiles and 2 rows. A negative count is taken as 0.
    const int n = std::max(members, 0) + 1;
    return n / 5 + (n % 5 ? 1 : 0);
}

QString ChatroomDetailModel::occupantCountText() const {
    // Current over maximum, such as 3 / 200.
    return QStringLiteral("%1 / %2").arg(occupants_.size()).arg(room_.maxOccupantsCount);
}

void ChatroomDetailModel::fetchChatroomInfo() {
    emit loadingChanged(true);
    QPointer<ChatroomDetailModel> self(this);
    // Shared by both requests. It clears the details but keeps the id, so fetchChatroomInfo can be
    // called again for the same room.
    const auto fail = [self] {
        if (!self) return;
        self->beginResetModel();
        const QString id = self->room_.chatroomId;
        self->room_ = ImChatroom{};
        self->room_.chatroomId = id;
        self->occupants_.clear();
        self->endResetModel();
        emit self->loadingChanged(false);
        emit self->hint(QStringLiteral(QT_TRANSLATE_NOOP("chatText", "chatroom.fetchInfoFail")));
    };
    chat_.fetchChatroomInfo(room_.chatroomId, [self, fail](const std::shared_ptr<ImChatroom>& room,
                                                           const std::optional<ImError>& e) {
        if (!self) return;
        if (e || !room) return fail();
        // Asked only after the information has arrived. The captured room is held back until the
        // occupants are there, so room_ and occupants_ change in one reset.
        self->chat_.fetchChatroomOccupants(
            room->chatroomId,
            [self, fail, room](const QStringList& names, const std::optional<ImError>& e) {
                if (!self) return;
                if (e) return fail();
                self->beginResetModel();
                self->room_ = *room;
                self->occupants_ = names;
                self->endResetModel();
                emit self->titleChanged(room->chatroomSubject);
                emit self->loadingChanged(false);
            });
    });
}

int ChatroomDetailModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(occupants_.size());
}

QVariant ChatroomDetailModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(occupants_.size())) return {};
    return role == Qt::DisplayRole ? QVariant(occupants_.at(index.row())) : QVariant();
}

}  // namespace kx::app
