#include "calls/call_media_hints.h"

#include <QXmppUtils.h>

#include <algorithm>

namespace kx::app::im {

namespace {

QString accountOf(const QString& from) {
    return QXmppUtils::jidToBareJid(from).toLower();
}

// The entry of `entries` whose latest hint came first.
template <typename Map, typename Latest>
typename Map::iterator oldest(Map& entries, Latest latest) {
    return std::min_element(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return latest(a.second) < latest(b.second);
    });
}

}  // namespace

void CallMediaHints::note(const QString& from, bool video) {
    const QString account = accountOf(from);
    const QString resource = QXmppUtils::jidToResource(from);
    auto sender = senders_.find(account);
    if (sender == senders_.end()) {
        if (senders_.size() >= kMaxSenders)
            senders_.erase(oldest(senders_, [](const std::map<QString, Hint>& hints) {
                std::uint64_t latest = 0;
                for (const auto& [r, h] : hints) latest = std::max(latest, h.order);
                return latest;
            }));
        sender = senders_.emplace(account, std::map<QString, Hint>{}).first;
    }
    std::map<QString, Hint>& hints = sender->second;
    if (!hints.count(resource) && hints.size() >= kMaxPerSender)
        hints.erase(oldest(hints, [](const Hint& h) { return h.order; }));
    hints[resource] = Hint{video, ++next_};
}

bool CallMediaHints::take(const QString& from) {
    const auto sender = senders_.find(accountOf(from));
    if (sender == senders_.end()) return false;
    const auto hint = sender->second.find(QXmppUtils::jidToResource(from));
    if (hint == sender->second.end()) return false;
    const bool video = hint->second.video;
    sender->second.erase(hint);
    if (sender->second.empty()) senders_.erase(sender);
    return video;
}

std::size_t CallMediaHints::size() const {
    std::size_t n = 0;
    for (const auto& [account, hints] : senders_) n += hints.size();
    return n;
}

}  // namespace kx::app::im
