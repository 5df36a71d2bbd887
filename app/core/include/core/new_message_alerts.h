#pragma once
// What the home does when a chat message arrives: whether the message alerts at all (a group or
// room whose alerts the user switched off stays silent), the sound throttle (one sound and
// vibration in any 3 seconds), and the local notification shown while the app is in the
// background.
#include <QDateTime>
#include <QStringList>
#include <chrono>

#include "core/im_message.h"
#include "platform/application.h"

namespace kx::app {

struct KXNewMessageTiming {
    std::chrono::milliseconds soundInterval{3000};
};
// The timing every alert object reads; tests may change it and put it back.
KXNewMessageTiming& newMessageTiming();

// The facts a notification needs beyond the message: how the service shows notifications, the
// sender's nickname from the address book, and the name of the message's group or room (empty
// when unknown).
struct KXNotificationFacts {
    ImPushDisplayStyle displayStyle = ImPushDisplayStyle::simpleBanner;
    QString senderNickName;
    QString groupOrRoomName;
};

class KXNewMessageAlerts {
public:
    // False for a group or room message whose chatter equals (as exact text) an ignored group id;
    // a one-to-one chat always alerts, whatever its name.
    static bool needShowNotification(const ImMessage& message, const QStringList& ignoredGroupIds);

    // Asks for a sound now: true (and the time kept) when none played in the last interval;
    // otherwise false, with the log line "skip ringing & vibration <now>, <last>".
    bool takeSoundTurn();
    QDateTime lastPlaySoundDate() const { return lastPlaySoundDate_; }

    // The text of the message's first body as a notification shows it (empty for a file, a
    // command or no body).
    static QString summaryText(const ImMessage& message);
    // "[本地]" and "<title>:<text>" in the summary style, else the "new message" text. A
    // notification carries what a banner shows of a peer's texts (the message's first lines, a
    // name's or a group's first line, each ended with "…" where more follows), never a whole
    // text of a quarter of a megabyte: every notification is kept by the phone's list.
    static constexpr int kMostNotificationTextCharacters = 240;
    static constexpr int kMostNotificationTextLines = 4;
    static constexpr int kMostNotificationNameCharacters = 64;
    static QString alertBody(const ImMessage& message, const KXNotificationFacts& facts);
    // The local notification for a message while the app is in the background; its sound is
    // the default one only when the throttle gives a turn.
    platform::LocalNotification notification(const ImMessage& message,
                                             const KXNotificationFacts& facts);

private:
    QDateTime lastPlaySoundDate_;
};

}  // namespace kx::app
