#pragma once
// The chat rooms an account joined from a message screen, kept in the user defaults under
// "OnceJoinedChatrooms_" + the account name: room id -> the room's subject when first joined.
#include <QString>
#include <QVariantMap>

namespace platform {
class UserDefaults;
}

namespace kx::app {

QString veskJoinedChatroomsKey(const QString& account);
// Adds the room unless it is there already (its first subject is kept); true when added.
bool veskRememberJoinedChatroom(platform::UserDefaults& defaults, const QString& account,
                                const QString& chatroomId, const QString& subject);
QVariantMap veskJoinedChatrooms(const platform::UserDefaults& defaults, const QString& account);

}  // namespace kx::app
