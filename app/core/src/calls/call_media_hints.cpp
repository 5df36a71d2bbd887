/*
 * Remembers, per sending account and resource, the latest video flag noted for it, until a take
 * reads and removes it. Contacts and other senders sit in separate maps, each with its own limits,
 * so a flood from strangers can push out only strangers' hints. One counter stamps the hints of
 * both maps, and the lowest stamp decides what goes when room is needed.
 */
#include "calls/call_media_hints.h"

#include <QXmppUtils.h>

#include <algorithm>

namespace kx::app::im {

namespace {

QString accountOf(const QString& from) {
    // Lower-cased so that spellings differing only in case share one entry; the resource keeps its
    // case.
    return QXmppUtils::jidToBareJid(from).toLower();
}

// The entry of `entries` whose latest hint came first.
template <typename Map, typename Latest>
typename Map::iterator oldest(Map& entries, Latest latest) {
    // An empty map would give end(), which must not be erased; the callers ask only once a limit
    // is reached.
    return std::min_element(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
        return latest(a.second) < latest(b.second);
    });
}

}  // namespace

void CallMediaHints::setContacts(std::function<bool(const QString&)> isContact) {
    isContact_ = std::move(isContact);
}

void CallMediaHints::note(const QString& from, bool video) {
    const QString account = accountOf(from);
    // Until setContacts has supplied a check, everyone counts as a stranger.
    const bool contact = isContact_ && isContact_(account);
    note(contact ? contacts_ : others_, account, QXmppUtils::jidToResource(from), video);
}

void CallMediaHints::note(Senders& senders, const QString& account, const QString& resource,
                          bool video) {
    auto sender = senders.find(account);
    if (sender == senders.end()) {
        if (senders.size() >= kMaxSenders)
            senders.erase(oldest(senders, [](const std::map<QString, Hint>& hints) {
                // A sender is as old as its newest hint: with stamps 1 and 9 against another's
                // single 5, the other goes.
                std::uint64_t latest = 0;
                for (const auto& [r, h] : hints) latest = std::max(latest, h.order);
                return latest;
            }));
        sender = senders.emplace(account, std::map<QString, Hint>{}).first;
    }
    std::map<QString, Hint>& hints = sender->second;
    // A resource already present is overwritten below, so it pushes nothing out.
    if (!hints.count(resource) && hints.size() >= kMaxPerSender)
        hints.erase(oldest(hints, [](const Hint& h) { return h.order; }));
    hints[resource] = Hint{video, ++next_};
}

bool CallMediaHints::take(const QString& from) {
    const QString account = accountOf(from);
    const QString resource = QXmppUtils::jidToResource(from);
    // Looked for in both: the account may have become a contact, or stopped being one, since.
    if (const auto video = take(contacts_, account, resource)) return *video;
    // No hint at all reads the same as a hint without video.
    return take(others_, account, resource).value_or(false);
}

std::optional<bool> CallMediaHints::take(Senders& senders, const QString& account,
                                         const QString& resource) {
    const auto sender = senders.find(account);
    if (sender == senders.end()) return std::nullopt;
    const auto hint = sender->second.find(resource);
    if (hint == sender->second.end()) return std::nullopt;
    const bool video = hint->second.video;
    sender->second.erase(hint);
    // An emptied sender would still count towards kMaxSenders.
    if (sender->second.empty()) senders.erase(sender);
    return video;
}

void CallMediaHints::clear() {
    contacts_.clear();
    others_.clear();
}

std::size_t CallMediaHints::size() const {
    std::size_t n = 0;
    for (const Senders* senders : {&contacts_, &others_})
        for (const auto& [account, hints] : *senders) n += hints.size();
    return n;
}

}  // namespace kx::app::im
