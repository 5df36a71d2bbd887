#pragma once
// The instant-messaging service: registered at launch with the app key ("org#app"), told of the
// application's life-cycle events, and giving the chat and call managers. It speaks XMPP: the
// app key names the XMPP domain ("kxinspect#store" is the domain "store.kxinspect"), the chat
// account of the user record is the local part of the address, and the server's address and the
// time limits are options (the user defaults can set the address at launch).
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QVariantMap>
#include <chrono>
#include <memory>
#include <optional>

#include "core/im_call_manager.h"
#include "core/im_chat_manager.h"

namespace platform {
class UserDefaults;
}

namespace kx::app {

// Time limits of the chat connection, suited to a phone (whose network may die without the
// socket noticing for minutes).
struct ImConnectionTiming {
    // A message written and not acknowledged by the server within this means the connection is
    // dead: it is made again.
    std::chrono::milliseconds ackTimeout{10000};
    // An idle connection is checked this often, and is dead when a check is not answered in
    // `keepAliveTimeout`. Whole seconds (QXmpp's unit).
    std::chrono::seconds keepAliveInterval{30};
    std::chrono::seconds keepAliveTimeout{10};
};

struct ImStampBounds {
    std::chrono::milliseconds future{5 * 60 * 1000};
    std::chrono::milliseconds past{std::chrono::hours(24 * 3660)};
};

// How far invitations into groups go. Anyone may make a group that lists the user and invite the
// user into it, and such a group is joined without asking; an account that is not among the user's
// contacts (its chat contacts) is held to a few.
struct ImInvitationLimits {
    // Groups that one such account's invitations may have in the user's list at a time.
    int strangerGroups = 5;
    // Invitations of one such account checked within `strangerWindow`; later ones are dropped.
    int strangerChecks = 10;
    std::chrono::milliseconds strangerWindow{std::chrono::hours(1)};
    // A room whose invitation from such an account was refused (no such group, or one that does
    // not list the user) is not asked again on his invitations for this long: long enough for a
    // burst of invitations, short enough that an owner who adds the user afterwards can invite
    // again. Anyone else's invitation into it (a contact's above all) is checked afresh.
    std::chrono::milliseconds refusedMemory{std::chrono::minutes(10)};
    // Such an account that took the user off a group joined on his invitation (or ended it) has
    // none of his invitations joined for this long: he sees the user enter his rooms once, not
    // each time he adds the user again.
    std::chrono::milliseconds takenOffMemory{std::chrono::hours(24)};
};

struct ImServiceOptions {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 5222;
    // One resource for every device: a second sign-in of the account ends the first one, which
    // then reports `loggedInElsewhere`.
    QString resource = QStringLiteral("mobile");
    // Sign-in and sign-out never wait longer than this.
    std::chrono::milliseconds loginTimeout{30000};
    std::chrono::milliseconds logoffTimeout{5000};
    // A connection lost without the server ending it is made again after this delay.
    std::chrono::milliseconds reconnectDelay{2000};
    // Requests to the server (block list, upload slots) and transfers give up after this.
    std::chrono::milliseconds requestTimeout{30000};
    // Messages asked from the archive at a time, and at most this many pages per catch-up.
    int archivePageSize = 100;
    int archiveMaxPages = 100;
    // A room's (a group's or a chat room's) archive is read in pages of this many messages (the
    // server may give fewer), at most this many pages at each join.
    int roomArchivePageSize = 100;
    int roomArchiveMaxPages = 200;
    // Where each account's store and file cache live (a folder per domain and account);
    // empty: the application's data folder, under "im".
    QString dataFolder;
    ImCallTiming callTiming;
    ImConnectionTiming connectionTiming;
    // The chat connection is always encrypted (TLS) and the server's certificate checked against
    // the system's authorities and these (a private server's own authority, a test's).
    QList<QSslCertificate> trustedCertificates;
    // A sender's time stamp is believed up to this far ahead of or behind the arrival; beyond,
    // the arrival time stands in (a stamp of a distant year would pin a message to one end).
    ImStampBounds stampBounds;
    // With messages to a group or chat room written and not confirmed, the room's catch-up reads
    // back from the room's newest end to this long before the oldest of them was written (the
    // server's clock may differ a little), so that the room's copies confirm them. (The
    // one-to-one catch-up needs no clock: it reads on from the last archive id seen before them.)
    std::chrono::milliseconds unconfirmedLookBack{2 * 60 * 1000};
    // Calls use the STUN and TURN servers the chat server announces; false: none (only paths
    // the two parties find by themselves).
    bool useAnnouncedCallServers = true;
    // Calls send their media only through the announced TURN relay, never straight between the
    // two devices, as a user may ask for privacy (the other party's device never gets a packet
    // from this one's own address) or a network may demand. Without an announced TURN server
    // every call fails. The call library still names this device's own addresses in its
    // requests; they are never used. Read at sign-in.
    bool relayedCallsOnly = false;
    ImInvitationLimits invitationLimits;
};

// The user-default keys that override the server address at launch.
inline constexpr const char* kImServerHostKey = "KXImServerHost";
inline constexpr const char* kImServerPortKey = "KXImServerPort";
// A PEM file of an authority trusted for the chat server besides the system's (a private
// server's own), read at launch with the address.
inline constexpr const char* kImServerCertificateKey = "KXImServerCertificate";
// The user's choice of calls kept to relays (`relayedCallsOnly`), read at launch: YES turns it on.
inline constexpr const char* kImRelayedCallsOnlyKey = "KXImRelayedCallsOnly";

class ImService {
public:
    explicit ImService(ImServiceOptions options = {});
    ~ImService();
    ImService(const ImService&) = delete;
    ImService& operator=(const ImService&) = delete;

    // The XMPP domain an app key names: "org#app" -> "app.org" (lower case); nothing when the
    // key is not one organisation name and one application name (letters, digits, "-") around
    // one "#".
    static std::optional<QString> domainForAppKey(const QString& appKey);

    // Registers the app key (and the push certificate's name, kept only: the app registers no
    // push token). An unusable key is an error and leaves the service without a domain, so
    // every sign-in fails.
    std::optional<ImError> registerSDK(const QString& appKey, const QString& apnsCertName);
    QString appKey() const { return appKey_; }
    QString domain() const { return domain_; }

    const ImServiceOptions& options() const { return options_; }
    // Applies to the next sign-in.
    void setOptions(const ImServiceOptions& options) { options_ = options; }
    // Reads the server address keys (absent or empty keeps the current value).
    void loadOptions(const platform::UserDefaults& defaults);

    // Life-cycle events of the application.
    void applicationDidFinishLaunching(const QVariantMap& launchOptions);
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    // Ends the chat session cleanly.
    void applicationWillTerminate();

    ImChatManager& chatManager() { return *chatManager_; }
    ImCallManager& callManager() { return *callManager_; }

private:
    ImServiceOptions options_;
    QString appKey_;
    QString domain_;
    QString apnsCertName_;
    std::unique_ptr<ImChatManager> chatManager_;
    std::unique_ptr<ImCallManager> callManager_;
};

}  // namespace kx::app
