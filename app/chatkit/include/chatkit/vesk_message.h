#pragma once
// What the kit reads of one message of the instant-messaging service: its id, delivery state,
// kind, read acknowledgement, sender, bodies and extension dictionary. The chat service's
// message record is read through this interface, so the kit's models follow a message as it
// changes (a delivery state, a read acknowledgement) without copying it.
#include <QList>
#include <QSizeF>
#include <QString>
#include <QVariantMap>

#include "core/im_types.h"

namespace kx::app {

enum class VeskMessageBodyType : qint64 {
    none = 0,  // a message without bodies
    text = 1,
    image = 2,
    video = 3,
    location = 4,
    voice = 5,
    file = 6,
    command = 7,
};

enum class VeskMessageDeliveryState : qint64 {
    pending = 0,
    delivering = 1,
    delivered = 2,
    failed = 3,
};

// One body; each kind fills its own fields.
struct VeskMessageBody {
    VeskMessageBodyType type = VeskMessageBodyType::none;
    QString text;                 // text
    QSizeF size;                  // image, video: the picture's size
    QSizeF thumbnailSize;         // image
    QString localPath;            // image, video, voice, file: the attachment on the phone
    QString remotePath;           // the attachment's address
    QString thumbnailLocalPath;   // image, video
    QString thumbnailRemotePath;  // image, video: the thumbnail's address, if its sender made one
    qint64 duration = 0;          // voice: whole seconds
    QString displayName;          // file
    qint64 fileLength = 0;        // file: bytes
    QString address;              // location
    double latitude = 0;
    double longitude = 0;
};

class VeskMessage {
public:
    virtual ~VeskMessage() = default;
    virtual QString messageId() const = 0;
    virtual VeskMessageDeliveryState deliveryState() const = 0;
    virtual ImMessageType messageType() const = 0;
    // The peer acknowledged reading it.
    virtual bool isReadAcked() const = 0;
    // The sender's chat account name.
    virtual QString from() const = 0;
    // In a group or a chat room: the chat account name of the member who wrote it.
    virtual QString groupSenderName() const = 0;
    virtual QList<VeskMessageBody> bodies() const = 0;
    // The extension dictionary; empty when the message has none.
    virtual QVariantMap ext() const = 0;
};

}  // namespace kx::app
