#pragma once
// One attachment being fetched into the account's cache (im/xmpp_chat_attachments.cpp): where it
// lands, how far it may run, its room in the cache's budget once it has one, and every message
// object that asked for it meanwhile (a chat opened again holds another copy of the message), each
// told when the one transfer ends.
#include <QString>
#include <QUrl>
#include <QtGlobal>
#include <memory>
#include <vector>

#include "core/im_chat_manager.h"
#include "core/im_message.h"
#include "im/attachment_cache.h"

namespace kx::app::im {

struct AttachmentDownload {
    struct Asker {
        ImMessagePtr message;
        ImProgressDelegateRef progress;
        ImMessageCompletion completion;
    };

    QUrl url;
    QString path;  // where it lands whole
    bool thumbnail = false;
    // For what a screen shows, nobody having tapped: only where a peer's server may be.
    bool unasked = false;
    qint64 bound = 0;  // the most it may be
    QString tooLarge;  // why it ended at its bound
    quint64 storeOpening = 0;
    std::shared_ptr<AttachmentCache::Transfer> transfer;  // once it has room
    std::vector<Asker> askers;
};

}  // namespace kx::app::im
