#include "im/message_budget.h"

#include <QVariant>

namespace kx::app::im {

namespace {

std::size_t textBytes(const QString& s) {
    return std::size_t(s.size()) * sizeof(QChar);
}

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

}  // namespace kx::app::im
