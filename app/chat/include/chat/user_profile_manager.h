#pragma once
// Chat user profiles (nickname and avatar per chat account name), kept by the chat service in
// each account's vCard on the server and cached here in memory. Only the signed-in account
// writes its own profile; anyone reads any. Owned by whoever needs it (no process-wide
// instance).
#include <QHash>
#include <QImage>
#include <QObject>
#include <functional>
#include <optional>

#include "core/im_chat_manager.h"

namespace kx::app {

struct UserProfileEntity {
    QString username;
    QString nickname;
    QString imageUrl;
    QByteArray avatar;  // JPEG, when one was uploaded
};

// A new image of exactly `size`: the source scaled by the larger of the two ratios, centred on
// the axis where it overflows; a source of that size is drawn as it is. Null (and a log line)
// when nothing can be drawn.
QImage imageByScalingAndCroppingForSize(const QImage& source, const QSize& size);

class UserProfileManager : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(bool success, const std::optional<ImError>& error)>;

    explicit UserProfileManager(ImChatManager& chat, QObject* parent = nullptr);

    // The signed-in account; the cache starts empty.
    void initStore();
    void clearStore();
    QString currentUsername() const { return curusername_; }

    // The avatar scaled and cropped to 120 x 120, as JPEG of quality 50, into the own profile.
    void uploadUserHeadImageProfile(const QImage& image, Done done);
    // The own profile's nickname and avatar address.
    void updateUserProfile(const QString& nickname, const QString& imageUrl, Done done);
    // Reads the profiles of the names not cached yet (empty names skipped).
    void loadUserProfiles(const QStringList& usernames, Done done);

    std::optional<UserProfileEntity> getUserProfileByUsername(const QString& username) const;
    std::optional<UserProfileEntity> getCurUserProfile() const;
    // The cached nickname when it is not empty, else the name itself.
    QString getNickNameWithUsername(const QString& username) const;

private:
    void publish(UserProfileEntity own, Done done);

    ImChatManager& chat_;
    QString curusername_;
    QHash<QString, UserProfileEntity> users_;
};

}  // namespace kx::app
