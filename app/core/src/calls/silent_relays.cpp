/*
 * Keeps a short list of servers with a deadline each; noteSilent() adds or renews an entry,
 * noteAnswered() removes it and silent() looks it up.
 */
#include "calls/silent_relays.h"

#include <algorithm>

namespace kx::app::im {

namespace {

// The tolerant comparison lets an IPv4 address match its IPv4-mapped IPv6 form.
bool same(const QHostAddress& a, quint16 aPort, const QHostAddress& b, quint16 bPort) {
    return aPort == bPort && a.isEqual(b, QHostAddress::TolerantConversion);
}

}  // namespace

void SilentRelays::noteSilent(const QHostAddress& host, quint16 port,
                              std::chrono::milliseconds memory) {
    if (host.isNull() || port == 0 || memory <= std::chrono::milliseconds::zero()) return;
    noteAnswered(host, port);
    // Expired entries go before the bound is checked, so they never cost a live one its place.
    // With four live ones left, the front, noted longest ago, makes room.
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [](const Server& s) { return s.until.hasExpired(); }),
                kept_.end());
    if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
    kept_.push_back(Server{host, port, QDeadlineTimer(memory)});
}

void SilentRelays::noteAnswered(const QHostAddress& host, quint16 port) {
    kept_.erase(std::remove_if(kept_.begin(), kept_.end(),
                               [&](const Server& s) { return same(s.host, s.port, host, port); }),
                kept_.end());
}

bool SilentRelays::silent(const QHostAddress& host, quint16 port) const {
    // Expired entries may still be in the list, as only noteSilent() sweeps them, hence the
    // deadline check.
    return std::any_of(kept_.begin(), kept_.end(), [&](const Server& s) {
        return same(s.host, s.port, host, port) && !s.until.hasExpired();
    });
}

}  // namespace kx::app::im
