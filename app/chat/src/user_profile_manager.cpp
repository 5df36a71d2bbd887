/*
 * Keeps an in-memory cache of chat profiles by username and sends changes of the account's own
 * profile to the chat service. Both editing paths start from the cached own entry, overwrite their
 * fields and go through one publishing step, which updates the cache once the service reports
 * success. Other people's profiles are fetched in batches that skip cached names. The account name
 * is read from the login info when the store is initialised, so that has to run after login and
 * before own-profile calls.
 */
#include "chat/user_profile_manager.h"

#include <QBuffer>
#include <QPainter>
#include <QPointer>
#include <memory>

#include "chat/chat_log.h"

namespace kx::app {

// Fills the whole target and crops the overhang evenly, keeping the aspect ratio. A 400x200 source
// for 120x120 has ratios 0.3 and 0.6; the larger gives 240x120, drawn at x = -60, so 60 pixels
// fall off each side. A null source or empty size yields a null image.
QImage imageByScalingAndCroppingForSize(const QImage& source, const QSize& size) {
    if (source.isNull() || size.isEmpty()) {
        qCWarning(kxChatLog) << "could not scale image";
        return {};
    }
    if (source.size() == size) return source.copy();
    const double wr = double(size.width()) / source.width();
    const double hr = double(size.height()) / source.height();
    const double scale = std::max(wr, hr);
    const double w = source.width() * scale;
    const double h = source.height() * scale;
    double x = 0;
    double y = 0;
    if (wr < hr)
        x = (size.width() - w) / 2;
    else if (wr > hr)
        y = (size.height() - h) / 2;
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(x, y, w, h), source);
    painter.end();
    return out;
}

UserProfileManager::UserProfileManager(ImChatManager& chat, QObject* parent)
    : QObject(parent), chat_(chat) {}

void UserProfileManager::initStore() {
    curusername_ = chat_.loginInfo().value(QStringLiteral("username")).toString();
    users_.clear();
}

void UserProfileManager::clearStore() {
    curusername_.clear();
    users_.clear();
}

// The cache entry is replaced only after the service accepts the profile, so a failed update
// leaves the old one readable.
void UserProfileManager::publish(UserProfileEntity own, Done done) {
    ImUserProfile profile;
    profile.nickname = own.nickname;
    profile.imageUrl = own.imageUrl;
    profile.avatar = own.avatar;
    // The reply may arrive after the manager is destroyed; the guarded pointer then skips the
    // cache, while the caller's callback still runs.
    QPointer<UserProfileManager> self(this);
    chat_.updateOwnProfile(profile, [self, own, done](const std::optional<ImError>& e) {
        if (self && !e && !own.username.isEmpty()) self->users_.insert(own.username, own);
        if (done) done(!e, e);
    });
}

void UserProfileManager::uploadUserHeadImageProfile(const QImage& image, Done done) {
    // A null picture stays null through the scaling, so the check below reports it together with
    // encoding failures.
    const QImage scaled = imageByScalingAndCroppingForSize(image, QSize(120, 120));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (scaled.isNull() || !buffer.open(QIODevice::WriteOnly) ||
        !scaled.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPEG", 50)) {
        if (done) done(false, ImError{ImErrorCode::invalidArgument, QStringLiteral("No picture.")});
        return;
    }
    // Starting from the cached entry carries the nickname and image URL along, since the whole
    // profile is sent.
    UserProfileEntity own = getCurUserProfile().value_or(UserProfileEntity{});
    own.username = curusername_;
    own.avatar = jpeg;
    publish(own, std::move(done));
}

void UserProfileManager::updateUserProfile(const QString& nickname, const QString& imageUrl,
                                           Done done) {
    UserProfileEntity own = getCurUserProfile().value_or(UserProfileEntity{});
    own.username = curusername_;
    own.nickname = nickname;
    own.imageUrl = imageUrl;
    publish(own, std::move(done));
}

void UserProfileManager::loadUserProfiles(const QStringList& usernames, Done done) {
    QStringList wanted;
    // Repeated names are dropped too, so each remaining name is requested once and counted once.
    for (const QString& name : usernames)
        if (!name.isEmpty() && !users_.contains(name) && !wanted.contains(name)) wanted << name;
    if (wanted.isEmpty()) {
        if (done) done(true, std::nullopt);
        return;
    }
    struct Tally {
        int left = 0;
        std::optional<ImError> error;
    };
    auto tally = std::make_shared<Tally>();
    // The full count is set before the first request, so a reply arriving during the loop cannot
    // bring it to zero early.
    tally->left = int(wanted.size());
    QPointer<UserProfileManager> self(this);
    for (const QString& name : wanted)
        chat_.fetchUserProfile(
            name, [self, tally, done](const ImUserProfile& p, const std::optional<ImError>& e) {
                // The first error is kept, yet the other profiles are still cached: with three
                // names and one failure, two are stored and done gets false once, after the third
                // reply.
                if (e && !tally->error) tally->error = e;
                if (self && !e) {
                    UserProfileEntity entity;
                    entity.username = p.username;
                    entity.nickname = p.nickname;
                    entity.imageUrl = p.imageUrl;
                    entity.avatar = p.avatar;
                    self->users_.insert(p.username, entity);
                }
                if (--tally->left == 0 && done) done(!tally->error, tally->error);
            });
}

std::optional<UserProfileEntity> UserProfileManager::getUserProfileByUsername(
    const QString& username) const {
    const auto it = users_.find(username);
    return it == users_.end() ? std::nullopt : std::optional<UserProfileEntity>(*it);
}

std::optional<UserProfileEntity> UserProfileManager::getCurUserProfile() const {
    return getUserProfileByUsername(curusername_);
}

QString UserProfileManager::getNickNameWithUsername(const QString& username) const {
    const auto p = getUserProfileByUsername(username);
    return p && !p->nickname.isEmpty() ? p->nickname : username;
}

}  // namespace kx::app
