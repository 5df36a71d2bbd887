/*
 * Weighs messages for the shared memory budget and keeps that count right while writes wait for
 * the store. The size functions estimate what a message holds, and the list's latest message is
 * cut down when that estimate is too large. A backlog adds bytes when a ticket is handed out and
 * takes them back when the ticket goes.
 */
#include "im/message_budget.h"

#include <QVariant>

namespace kx::app::im {

namespace {

std::size_t textBytes(const QString& s) {
    return std::size_t(s.size()) * sizeof(QChar);
}

// Walks nested maps and lists, adding a flat allowance per entry for its node. A map of "a" to
// "bc" counts 64 + 2 + 4 = 70 bytes; a number counts as its text.
std::size_t variantBytes(const QVariant& v) {
    if (v.type() == QVariant::Map) {
        std::size_t n = 0;
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            n += 64 + textBytes(it.key()) + variantBytes(it.value());
        return n;
    }
    if (v.type() == QVariant::List) {
        std::size_t n = 0;
        for (const QVariant& item : v.toList()) n += 32 + variantBytes(item);
        return n;
    }
    if (v.type() == QVariant::ByteArray) return std::size_t(v.toByteArray().size());
    return textBytes(v.toString());
}

}  // namespace

std::size_t MessageBudget::sizeOf(const ImMessage& m) {
    std::size_t n = sizeof(ImMessage) + textBytes(m.messageId) + textBytes(m.from) +
                    textBytes(m.to) + textBytes(m.conversationChatter) +
                    textBytes(m.groupSenderName) + textBytes(m.serverId);
    for (const ImMessageBody& b : m.bodies)
        n += sizeof(ImMessageBody) + textBytes(b.text) + textBytes(b.displayName) +
             textBytes(b.localPath) + textBytes(b.remotePath) + textBytes(b.thumbnailLocalPath) +
             textBytes(b.thumbnailRemotePath) + textBytes(b.address);
    n += variantBytes(QVariant(m.ext));
    return n;
}

ImMessagePtr latestMessageKept(const ImMessagePtr& message) {
    // Null comes back as null, and a small message is shared, not copied.
    if (!message || MessageBudget::sizeOf(*message) <= kLatestMessageBytes) return message;
    const auto cut = [](QString& s) {
        if (s.size() <= kLatestTextChars) return;
        int n = kLatestTextChars;
        // Never half of a character made of two.
        if (s.at(n - 1).isHighSurrogate()) --n;
        s.truncate(n);
        // Truncating alone may leave the long buffer allocated, and freeing it is the point here.
        s.squeeze();
    };
    auto kept = std::make_shared<ImMessage>(*message);
    // Its ids and parties stay whole: they say which message it is (each is bounded as it is
    // read).
    cut(kept->groupSenderName);
    for (ImMessageBody& b : kept->bodies)
        for (QString* s : {&b.text, &b.displayName, &b.localPath, &b.remotePath,
                           &b.thumbnailLocalPath, &b.thumbnailRemotePath, &b.address})
            cut(*s);
    kept->ext.clear();
    return kept;
}

StoreBacklog::StoreBacklog(MessageBudget& budget, std::function<void()> onDrained)
    : state_(std::make_shared<State>()) {
    state_->budget = &budget;
    state_->onDrained = std::move(onDrained);
}

StoreBacklog::~StoreBacklog() {
    // Gives back what open tickets still count. The budget must therefore outlive the backlog.
    state_->budget->remove(state_->bytes);
    state_->budget = nullptr;
    state_->onDrained = nullptr;
}

StoreBacklog::Ticket StoreBacklog::hold(std::size_t bytes) {
    state_->bytes += bytes;
    state_->budget->add(bytes);
    std::weak_ptr<State> weak = state_;
    // The pointer is null but the deleter still runs, once, when the last copy of the ticket goes.
    // A ticket therefore tests as false even while it counts.
    return std::shared_ptr<void>(nullptr, [weak, bytes](void*) {
        const auto state = weak.lock();
        if (!state || !state->budget) return;
        state->bytes -= std::min(bytes, state->bytes);
        state->budget->remove(bytes);
        // Called for each ticket, not just the last, and after the counts drop, so full() already
        // gives the new answer.
        if (state->onDrained) state->onDrained();
    });
}

}  // namespace kx::app::im
