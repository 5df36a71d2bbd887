#pragma once
// What the chat screen's attachment tests share: a message's attachment element as a client of
// the app writes it, what the account's cache folder holds, and a fixture that reads a peer's
// messages and fetches their attachments through the service as a screen does.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "chat_fixture.h"
#include "core/im_message.h"

namespace kx::test {

using namespace kx::app;

constexpr qint64 kMiB = 1 << 20;
constexpr qint64 kOneTiB = qint64(1) << 40;
// A bound against a hang for a transfer: it ends at its bound, or once nothing has moved for the
// service's request time. The largest kind's (128 MiB through the sanitizers' build) took a
// minute with one crowded core.
constexpr int kTransferEndMs = 5 * 60 * 1000;

// The attachment element a client of the app writes (im/stanza_codec.h).
inline QString attachmentElement(ImMessageBodyType type, qint64 length,
                                 const QString& thumbnail = {}, int durationSeconds = 0) {
    QString xml = QStringLiteral("<attachment xmlns='urn:kx:im:0' type='%1' name='a' length='%2'")
                      .arg(int(type))
                      .arg(length);
    if (durationSeconds) xml += QStringLiteral(" duration='%1'").arg(durationSeconds);
    if (!thumbnail.isEmpty())
        xml += QStringLiteral(
                   " width='640' height='480' thumb='%1' thumb-width='120'"
                   " thumb-height='90'")
                   .arg(thumbnail);
    return xml + QStringLiteral("/>");
}

// The files of the cache folder and their bytes, apart from transfers still being written.
inline std::map<QString, qint64> cachedFiles(const QString& folder) {
    std::map<QString, qint64> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (!it.fileName().contains(QLatin1String(".part")))
            files[it.filePath()] = it.fileInfo().size();
    }
    return files;
}
inline qint64 cachedBytes(const QString& folder) {
    qint64 total = 0;
    for (const auto& [path, bytes] : cachedFiles(folder)) total += bytes;
    return total;
}
// Everything the folder holds on the disk: what it keeps and the transfers being written.
inline qint64 bytesOnDisk(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}
inline QStringList everyFileIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

class ChatScreenAttachments : public ChatTest {
protected:
    static QString cacheOf(ChatPeer& peer) {
        return QFileInfo(peer.xmpp().storePath()).absolutePath() + QStringLiteral("/files");
    }
    // The message with `id` that `peer` was told of.
    static ImMessagePtr shown(ChatPeer& peer, const QString& id) {
        for (const ImMessagePtr& m : peer.events.received)
            if (m->messageId == id) return m;
        return nullptr;
    }
    // Fetches the message's attachment (its thumbnail) through the service, as a screen does,
    // and answers the error it ended with.
    static std::optional<ImError> fetch(ChatPeer& peer, const ImMessagePtr& m, bool thumbnail) {
        bool done = false;
        std::optional<ImError> error;
        const auto ended = [&](const ImMessagePtr&, const std::optional<ImError>& e) {
            error = e;
            done = true;
        };
        if (thumbnail)
            peer.chat().fetchMessageThumbnail(m, nullptr, ended);
        else
            peer.chat().fetchMessage(m, nullptr, ended);
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kTransferEndMs));
        return error;
    }
    // The conversation as the store gives it now (as a chat screen opening loads it).
    static std::vector<ImMessagePtr> loaded(ChatPeer& peer, const QString& chatter, int count) {
        bool done = false;
        std::vector<ImMessagePtr> list;
        QObject context;
        peer.chat().loadMessagesBefore(chatter, std::numeric_limits<qint64>::max(), count, &context,
                                       [&](std::vector<ImMessagePtr> page) {
                                           list = std::move(page);
                                           done = true;
                                       });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 10000));
        return list;
    }
};

}  // namespace kx::test
