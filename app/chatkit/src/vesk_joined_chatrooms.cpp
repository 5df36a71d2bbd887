/*
 * Keeps one dictionary per account in the user defaults, from chatroom id to subject, written when
 * a room is first remembered and read back whole.
 */
#include "chatkit/vesk_joined_chatrooms.h"

#include "platform/user_defaults.h"

namespace kx::app {

QString veskJoinedChatroomsKey(const QString& account) {
    return QStringLiteral("OnceJoinedChatrooms_%1").arg(account);
}

bool veskRememberJoinedChatroom(platform::UserDefaults& defaults, const QString& account,
                                const QString& chatroomId, const QString& subject) {
    if (chatroomId.isEmpty()) return false;
    const QString key = veskJoinedChatroomsKey(account);
    QVariantMap rooms = defaults.dictionary(key);
    // The first subject stays: a room already stored is neither renamed nor written again, and the
    // caller gets false.
    if (rooms.contains(chatroomId)) return false;
    rooms.insert(chatroomId, subject.isNull() ? QStringLiteral("") : subject);
    defaults.setObject(key, rooms);
    defaults.synchronize();
    return true;
}

QVariantMap veskJoinedChatrooms(const platform::UserDefaults& defaults, const QString& account) {
    return defaults.dictionary(veskJoinedChatroomsKey(account));
}

}  // namespace kx::app
