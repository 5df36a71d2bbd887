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

PeerWatch::PeerWatch(std::chrono::milliseconds interval, std::chrono::milliseconds limit)
    : interval_(std::max(interval, std::chrono::milliseconds(10))), limit_(limit) {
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
    for (auto it = deviceChecks_.begin(); it != deviceChecks_.end();)
        it = it->second.sid == sid ? deviceChecks_.erase(it) : std::next(it);
    if (devices_.empty()) {
        timer_.stop();
        serverChecks_.clear();
    }
}

quint64 PeerWatch::checkNow(const QString& sid) {
    const auto device = devices_.find(sid);
    if (device == devices_.end() || !client()) return 0;
    if (checksOf(sid).size() >= kMaxDeviceChecks) return 0;
    QXmppPingIq ping;
    ping.setTo(device->second.jid);
    if (!client()->sendPacket(ping)) return 0;
    const quint64 number = ++device->second.lastNumber;
    deviceChecks_[ping.id()] = DeviceCheck{sid, number, clock_.elapsed(), -1};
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
    if (client()->sendPacket(ping)) serverChecks_[ping.id()] = now;
}

void PeerWatch::tick() {
    // The devices first: the server's check sent after theirs vouches for them.
    std::vector<QString> sids;
    for (const auto& [sid, device] : devices_) sids.push_back(sid);
    for (const QString& sid : sids) checkNow(sid);
    checkServer();
    judge();
}

std::vector<std::map<QString, PeerWatch::DeviceCheck>::iterator> PeerWatch::checksOf(
    const QString& sid) {
    std::vector<std::map<QString, DeviceCheck>::iterator> out;
    for (auto it = deviceChecks_.begin(); it != deviceChecks_.end(); ++it)
        if (it->second.sid == sid) out.push_back(it);
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return a->second.number < b->second.number; });
    return out;
}

void PeerWatch::judge() {
    const qint64 now = clock_.elapsed();
    std::vector<QString> goneSids;
    for (const auto& [sid, device] : devices_) {
        const auto checks = checksOf(sid);
        if (checks.empty()) continue;
        const DeviceCheck& oldest = checks.front()->second;
        if (now - oldest.sentMs >= limit_.count() && oldest.serverAnsweredMs >= 0 &&
            now - oldest.serverAnsweredMs >= limit_.count() / 2)
            goneSids.push_back(sid);
    }
    for (const QString& sid : goneSids) {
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
        const qint64 sent = server->second;
        serverChecks_.erase(server);
        const qint64 now = clock_.elapsed();
        for (auto& [stanzaId, check] : deviceChecks_)
            if (check.sentMs <= sent && check.serverAnsweredMs < 0) check.serverAnsweredMs = now;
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
    emit answered(sid, number);
    return true;
}

}  // namespace kx::app::im
