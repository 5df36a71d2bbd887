#include "im/call_peer_watch.h"

#include <QXmppClient.h>
#include <QXmppPingIq.h>
#include <QXmppUtils.h>

#include <QDomElement>
#include <algorithm>
#include <vector>

namespace kx::app::im {

namespace {

// Outstanding checks kept per device and of the server; a device or a server that answers
// nothing for long has been judged well before either fills.
constexpr std::size_t kMaxDeviceChecks = 32;
constexpr std::size_t kMaxServerChecks = 64;

// Addresses as the server writes them: the account and domain in any case, the resource as is.
bool sameAddress(const QString& a, const QString& b) {
    return QXmppUtils::jidToBareJid(a).compare(QXmppUtils::jidToBareJid(b), Qt::CaseInsensitive) ==
               0 &&
           QXmppUtils::jidToResource(a) == QXmppUtils::jidToResource(b);
}

}  // namespace

PeerCheckJudge::PeerCheckJudge(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
    : interval_(interval.count()), limit_(limit.count()) {}

void PeerCheckJudge::deviceSent(const QString& sid, quint64 number, qint64 at) {
    std::deque<Sent>& sent = devices_[sid];
    if (sent.size() < kMaxDeviceChecks) sent.push_back(Sent{number, at});
}

void PeerCheckJudge::deviceAnswered(const QString& sid, quint64 number) {
    const auto it = devices_.find(sid);
    if (it == devices_.end()) return;
    std::deque<Sent>& sent = it->second;
    while (!sent.empty() && sent.front().number <= number) sent.pop_front();
}

void PeerCheckJudge::forget(const QString& sid) {
    devices_.erase(sid);
}

int PeerCheckJudge::outstanding(const QString& sid) const {
    const auto it = devices_.find(sid);
    return it == devices_.end() ? 0 : int(it->second.size());
}

void PeerCheckJudge::serverSent(qint64 at) {
    // Full only long after the connection was judged lost: the oldest stays the one that tells.
    if (serverSent_.size() < kMaxServerChecks) serverSent_.push_back(at);
}

void PeerCheckJudge::serverAnswered(qint64 sentAt) {
    lastAnsweredSent_ = std::max(lastAnsweredSent_, sentAt);
    while (!serverSent_.empty() && serverSent_.front() <= lastAnsweredSent_)
        serverSent_.pop_front();
}

void PeerCheckJudge::clear() {
    devices_.clear();
    serverSent_.clear();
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
    if (!serverSent_.empty() && now - serverSent_.front() >= limit_) {
        verdict.ownConnectionLost = true;
        return verdict;
    }
    // The server's answer to a check sent this long after the device's oldest unanswered one
    // vouches for this side's connection over the time the device had to answer.
    const qint64 vouching = std::max(limit_ - interval_ / 2, limit_ / 2);
    for (const auto& [sid, sent] : devices_)
        if (!sent.empty() && lastAnsweredSent_ >= 0 &&
            lastAnsweredSent_ - sent.front().at >= vouching)
            verdict.gone.push_back(sid);
    return verdict;
}

PeerWatch::PeerWatch(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
    : interval_(std::max(interval, std::chrono::milliseconds(10))),
      limit_(limit),
      judge_(interval_, limit) {
    clock_.start();
    timer_.setInterval(interval_);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

void PeerWatch::watch(const QString& sid, const QString& jid) {
    if (sid.isEmpty() || jid.isEmpty()) return;
    devices_[sid] = Device{jid, 0};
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
    // Checks the server never answered are dropped once far past the limit.
    const qint64 now = clock_.elapsed();
    for (auto it = serverChecks_.begin(); it != serverChecks_.end();)
        it = now - it->second > 4 * limit_.count() ? serverChecks_.erase(it) : std::next(it);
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
        judge_.serverAnswered(server->second);
        serverChecks_.erase(server);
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
    judge_.deviceAnswered(sid, number);
    emit answered(sid, number);
    return true;
}

}  // namespace kx::app::im
