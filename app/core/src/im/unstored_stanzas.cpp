#include "im/unstored_stanzas.h"

#include <algorithm>

namespace kx::app::im {

UnstoredStanzas::UnstoredStanzas() : self_(std::make_shared<UnstoredStanzas*>(this)) {}

UnstoredStanzas* UnstoredStanzas::Pending::owner() const {
    const auto owner = owner_.lock();
    if (!owner || !*owner || (*owner)->stream_ != stream_) return nullptr;
    return *owner;
}

UnstoredStanzas::Pending::~Pending() {
    if (UnstoredStanzas* o = owner()) o->settle(before_);
}

void UnstoredStanzas::Pending::failed() {
    if (UnstoredStanzas* o = owner()) o->fail(before_);
}

std::shared_ptr<UnstoredStanzas::Pending> UnstoredStanzas::take(quint32 handled) {
    // Whether the stream's count already holds the stanza being handled is QXmpp's inside: the
    // one before it is the bound either way (at worst one stanza is given again).
    const quint32 before = handled > 0 ? handled - 1 : 0;
    ++open_[before];
    return std::make_shared<Pending>(self_, stream_, before);
}

void UnstoredStanzas::restart() {
    ++stream_;
    open_.clear();
    failedAt_.reset();
}

quint32 UnstoredStanzas::bound(quint32 handled) const {
    quint32 h = handled;
    if (!open_.empty()) h = std::min(h, open_.begin()->first);
    if (failedAt_) h = std::min(h, *failedAt_);
    return h;
}

void UnstoredStanzas::settle(quint32 before) {
    auto it = open_.find(before);
    if (it == open_.end()) return;
    if (--it->second <= 0) open_.erase(it);
}

void UnstoredStanzas::fail(quint32 before) {
    failedAt_ = failedAt_ ? std::min(*failedAt_, before) : before;
}

}  // namespace kx::app::im
