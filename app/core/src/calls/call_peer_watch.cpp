#include "calls/call_peer_watch.h"

#include <QXmppClient.h>
#include <QXmppPingIq.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <algorithm>
#include <vector>

namespace kx::app::im {

namespace {

// Outstanding checks kept per device and of the server; a device or a server that answers
// nothing for long has been judged well before either fills (a link not heard from yet is given
// the call request's limit, fifteen checks of the app's interval).
constexpr std::size_t kMaxDeviceChecks = 64;
constexpr std::size_t kMaxServerChecks = 128;
// How many of a link's latest round trips tell what its answers take now: a link that got slower
// counts at once, one that got faster after these few answers.
constexpr std::size_t kRoundTripsKept = 4;

// Addresses as the server writes them: the account and domain in any case, the resource as is.
bool sameAddress(const QString& a, const QString& b) {
    return QXmppUtils::jidToBareJid(a).compare(QXmppUtils::jidToBareJid(b), Qt::CaseInsensitive) ==
               0 &&
           QXmppUtils::jidToResource(a) == QXmppUtils::jidToResource(b);
}

}  // namespace

void PeerCheckJudge::RoundTrips::add(qint64 ms) {
    latest_.push_back(std::max<qint64>(ms, 0));
    while (latest_.size() > kRoundTripsKept) latest_.pop_front();
}

qint64 PeerCheckJudge::RoundTrips::longest() const {
    return latest_.empty() ? -1 : *std::max_element(latest_.begin(), latest_.end());
}

PeerCheckJudge::PeerCheckJudge(std::chrono::milliseconds interval, std::chrono::milliseconds limit,
                               std::chrono::milliseconds firstAnswer)
    : interval_(interval.count()),
      limit_(limit.count()),
      firstAnswer_(std::max(firstAnswer, limit).count()) {}

void PeerCheckJudge::deviceSent(const QString& sid, quint64 number, qint64 at) {
    std::deque<Sent>& sent = devices_[sid].sent;
    if (sent.size() < kMaxDeviceChecks) sent.push_back(Sent{number, at});
}

void PeerCheckJudge::deviceAnswered(const QString& sid, quint64 number, qint64 at) {
    const auto it = devices_.find(sid);
    if (it == devices_.end()) return;
    std::deque<Sent>& sent = it->second.sent;
    std::optional<qint64> sentAt;
    while (!sent.empty() && sent.front().number <= number) {
        if (sent.front().number == number) sentAt = sent.front().at;
        sent.pop_front();
    }
    if (sentAt) it->second.took.add(at - *sentAt);
}

void PeerCheckJudge::deviceTook(const QString& sid, qint64 roundTrip) {
    devices_[sid].took.add(roundTrip);
    // The server's answers come through one of the two links the request crossed: no slower.
    if (serverTook_.longest() < 0) serverTook_.add(roundTrip);
}

void PeerCheckJudge::forget(const QString& sid) {
    devices_.erase(sid);
}

int PeerCheckJudge::outstanding(const QString& sid) const {
    const auto it = devices_.find(sid);
    return it == devices_.end() ? 0 : int(it->second.sent.size());
}

bool PeerCheckJudge::heardFrom(const QString& sid) const {
    const auto it = devices_.find(sid);
    return it != devices_.end() && it->second.took.longest() >= 0;
}

void PeerCheckJudge::serverSent(qint64 at) {
    // Full only long after the connection was judged lost: the oldest stays the one that tells.
    if (serverSent_.size() < kMaxServerChecks) serverSent_.push_back(at);
}

void PeerCheckJudge::serverAnswered(qint64 sentAt, qint64 at) {
    serverTook_.add(at - sentAt);
    lastAnsweredSent_ = std::max(lastAnsweredSent_, sentAt);
    while (!serverSent_.empty() && serverSent_.front() <= lastAnsweredSent_)
        serverSent_.pop_front();
}

void PeerCheckJudge::clear() {
    devices_.clear();
    serverSent_.clear();
    serverTook_.clear();
    lastAnsweredSent_ = -1;
    lastJudged_ = -1;
}

PeerCheckJudge::Verdict PeerCheckJudge::judge(qint64 now) {
    // A turn that comes late follows a pause of this side: the answers that came meanwhile are
    // read before anything is judged.
    const bool late = lastJudged_ >= 0 && now - lastJudged_ > 2 * interval_;
    lastJudged_ = now;
    Verdict verdict;
    if (late) return verdict;
    // The server answered nothing for the limit beyond the time its answers take, and for no less
    // than the call request's limit: a link may slow down at any moment (a link not heard from yet
    // gets that limit alone).
    const qint64 serverTakes = serverTook_.longest();
    const qint64 ownBound = std::max(limit_ + std::max<qint64>(serverTakes, 0), firstAnswer_);
    if (!serverSent_.empty() && now - serverSent_.front() >= ownBound) {
        verdict.ownConnectionLost = true;
        return verdict;
    }
    // The server's answer to a check sent this long after the device's oldest unanswered one
    // vouches for this side's connection over the time the device had to answer: the limit, and
    // as much more as the device's answers take longer than the server's; in all no less than the
    // call request's limit (the other party's link may slow down at any moment too).
    const qint64 vouching = std::max(limit_ - interval_ / 2, limit_ / 2);
    const qint64 serverPart = std::max<qint64>(serverTakes, 0);
    for (const auto& [sid, device] : devices_) {
        if (device.sent.empty() || lastAnsweredSent_ < 0) continue;
        const qint64 deviceTakes = device.took.longest();
        const qint64 slower = deviceTakes >= 0 ? std::max<qint64>(deviceTakes - serverPart, 0) : 0;
        const qint64 due = std::max(vouching + slower, firstAnswer_ - serverPart);
        if (lastAnsweredSent_ - device.sent.front().at >= due) verdict.gone.push_back(sid);
    }
    return verdict;
}

PeerWatch::PeerWatch(std::chrono::milliseconds interval, std::chrono::milliseconds limit,
                     std::chrono::milliseconds firstAnswer)
    : interval_(std::max(interval, std::chrono::milliseconds(10))),
      limit_(limit),
      judge_(interval_, limit, firstAnswer) {
    clock_.start();
    timer_.setInterval(interval_);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void PeerWatch::watch(const QString& sid, const QString& jid,
                      std::optional<std::chrono::milliseconds> requestTook) {
    if (sid.isEmpty() || jid.isEmpty()) return;
    devices_[sid] = Device{jid, 0};
    if (requestTook) judge_.deviceTook(sid, requestTook->count());
    checkNow(sid);
    checkServer();
    if (!timer_.isActive()) timer_.start();
}

void PeerWatch::forget(const QString& sid) {
    devices_.erase(sid);
    judge_.forget(sid);
    for (auto it = deviceChecks_.begin(); it != deviceChecks_.end();)
        it = it->second.sid == sid ? deviceChecks_.erase(it) : std::next(it);
    if (devices_.empty()) {
        timer_.stop();
        serverChecks_.clear();
        judge_.clear();
    }
}

quint64 PeerWatch::checkNow(const QString& sid) {
    const auto device = devices_.find(sid);
    if (device == devices_.end() || !client()) return 0;
    if (judge_.outstanding(sid) >= int(kMaxDeviceChecks)) return 0;
    QXmppPingIq ping;
    ping.setTo(device->second.jid);
    if (!client()->sendPacket(ping)) return 0;
    const quint64 number = ++device->second.lastNumber;
    deviceChecks_[ping.id()] = DeviceCheck{sid, number};
    judge_.deviceSent(sid, number, clock_.elapsed());
    return number;
}

void PeerWatch::checkServer() {
    if (!client()) return;
    // A slow server's answers all count, however late: the list is bounded, and the connection is
    // judged lost long before it fills.
    const qint64 now = clock_.elapsed();
    if (serverChecks_.size() >= kMaxServerChecks) return;
    QXmppPingIq ping;
    ping.setTo(client()->configuration().domain());
    if (!client()->sendPacket(ping)) return;
    serverChecks_[ping.id()] = now;
    judge_.serverSent(now);
}

void PeerWatch::tick() {
    // The devices first: the server's check sent after theirs vouches for them.
    std::vector<QString> sids;
    for (const auto& [sid, device] : devices_) sids.push_back(sid);
    for (const QString& sid : sids) checkNow(sid);
    checkServer();
    judge();
}

void PeerWatch::judge() {
    const PeerCheckJudge::Verdict verdict = judge_.judge(clock_.elapsed());
    if (verdict.ownConnectionLost) {
        devices_.clear();
        deviceChecks_.clear();
        serverChecks_.clear();
        judge_.clear();
        timer_.stop();
        emit connectionLost();
        return;
    }
    for (const QString& sid : verdict.gone) {
        forget(sid);
        emit gone(sid);
    }
}

bool PeerWatch::answerFromDevice(const DeviceCheck& check, const QString& from) const {
    const auto device = devices_.find(check.sid);
    return device != devices_.end() && sameAddress(from, device->second.jid);
}

bool PeerWatch::handleStanza(const QDomElement& element) {
    if (element.tagName() != QLatin1String("iq")) return false;
    const QString type = element.attribute(QStringLiteral("type"));
    if (type != QLatin1String("result") && type != QLatin1String("error")) return false;
    const QString id = element.attribute(QStringLiteral("id"));
    const QString from = element.attribute(QStringLiteral("from"));
    if (const auto server = serverChecks_.find(id); server != serverChecks_.end()) {
        // The server's own answer (an error too: it is there), never another's with its id.
        if (!from.isEmpty() && client() &&
            from.compare(client()->configuration().domain(), Qt::CaseInsensitive) != 0)
            return false;
        const qint64 sentAt = server->second;
        judge_.serverAnswered(sentAt, clock_.elapsed());
        // Those sent before it are answered by it (the server answers in order).
        for (auto it = serverChecks_.begin(); it != serverChecks_.end();)
            it = it->second <= sentAt ? serverChecks_.erase(it) : std::next(it);
        return true;
    }
    const auto found = deviceChecks_.find(id);
    if (found == deviceChecks_.end() || !answerFromDevice(found->second, from)) return false;
    if (type != QLatin1String("result")) return true;  // no answer from the device itself
    const QString sid = found->second.sid;
    const quint64 number = found->second.number;
    for (auto it = deviceChecks_.begin(); it != deviceChecks_.end();)
        it = it->second.sid == sid && it->second.number <= number ? deviceChecks_.erase(it)
                                                                  : std::next(it);
    judge_.deviceAnswered(sid, number, clock_.elapsed());
    emit answered(sid, number);
    return true;
}

}  // namespace kx::app::im
