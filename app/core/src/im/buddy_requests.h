#pragma once
// The friend requests told to the user in this run, coalesced and bounded as strangers'
// invitations into groups are (they come from accounts that are not the user's contacts):
// - a requester's request is told once while it waits for the user's answer: the same request
//   sent again, however many times, is that one request; the user's answer (accepted or refused)
//   lets his next one be told;
// - one requester has at most `ImInvitationLimits::strangerChecks` requests told per
//   `strangerWindow` (asking again after each refusal is no way around it);
// - at most kMaxWaiting requesters' requests wait for an answer at a time.
// What is beyond a bound is not told (logged once per requester); the server keeps a request
// that was not answered and gives it again at a later sign-in.
#include <QHash>
#include <QSet>
#include <QString>
#include <deque>

#include "core/im_service.h"

namespace kx::app::im {

class BuddyRequests {
public:
    static constexpr int kMaxWaiting = 256;

    explicit BuddyRequests(const ImInvitationLimits& limits) : limits_(limits) {}

    // Whether `requester`'s request that came at `nowMs` is to be told (it then waits).
    bool tell(const QString& requester, qint64 nowMs);
    // The user answered `requester`'s request (or the requester is a contact now).
    void answered(const QString& requester);
    // Another account signed in: nothing of the last one's is kept.
    void clear();

private:
    ImInvitationLimits limits_;
    QSet<QString> waiting_;
    QHash<QString, std::deque<qint64>> toldAt_;  // per requester, within the window
    QSet<QString> floodsLogged_;
};

}  // namespace kx::app::im
