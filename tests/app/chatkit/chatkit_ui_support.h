/*
 * Builds message rows without a chat service and gives view tests small helpers around them. A
 * body function fills a VeskMessageBody, and row() puts it into a FakeMessage behind a real
 * VeskMessageModel, with one fixed signed-in account and fixed nicknames. The functions are inline
 * so that several test sources can include them.
 */
#pragma once
// Shared by the kit's view tests: messages of every body type as row models, bounded waits and
// where the pictures of the views a test exercised are written.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <functional>
#include <memory>
#include <ostream>

#include "chatkit/vesk_message_model.h"

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace,
// where QString is declared. Without it a failed comparison would not print the string as readable
// text.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kx::app::test {

// Each getter reads its public field at the time of the call, so a test can change a field after
// the row is made and the next call returns the new value.
class FakeMessage : public VeskMessage {
public:
    QString messageId() const override { return id; }
    VeskMessageDeliveryState deliveryState() const override { return state; }
    ImMessageType messageType() const override { return ImMessageType::chat; }
    bool isReadAcked() const override { return readAcked; }
    QString from() const override { return sender; }
    QString groupSenderName() const override { return {}; }
    QList<VeskMessageBody> bodies() const override { return bodyList; }
    QVariantMap ext() const override { return extension; }

    QString id = QStringLiteral("m1");
    VeskMessageDeliveryState state = VeskMessageDeliveryState::delivered;
    bool readAcked = false;
    QString sender;
    QList<VeskMessageBody> bodyList;
    QVariantMap extension;
};

// "me" is the signed-in account; everyone else is a peer.
inline std::shared_ptr<VeskMessageModel> row(VeskMessageBody body, bool sent,
                                             std::shared_ptr<FakeMessage>* keep = nullptr) {
    auto message = std::make_shared<FakeMessage>();
    message->sender = sent ? QStringLiteral("me") : QStringLiteral("peer");
    // A body of type none stands for a message with no bodies at all, not for a list holding one
    // blank body.
    if (body.type != VeskMessageBodyType::none) message->bodyList = {body};
    VeskMessageModelContext context;
    context.loginAccount = QStringLiteral("me");
    context.userByIMUser = [](const QString& name) {
        auto user = std::make_shared<KXUserInfo>();
        user->imUser = name;
        user->nickName =
            name == QLatin1String("me") ? QStringLiteral("我") : QStringLiteral("王店长");
        return user;
    };
    context.emotions.picture = [](const QString&) { return QString(); };
    context.emotions.mappingFile.clear();
    // Hands out the same object the model is given, not a copy, so a test can alter the message
    // behind the row.
    if (keep) *keep = message;
    return std::make_shared<VeskMessageModel>(message, context);
}

inline VeskMessageBody textBody(const QString& text) {
    VeskMessageBody b;
    b.type = VeskMessageBodyType::text;
    b.text = text;
    return b;
}

// The one size serves as both the full and the thumbnail size, so this body cannot show a
// difference between the two.
inline VeskMessageBody imageBody(QSizeF thumbnail) {
    VeskMessageBody b;
    b.type = VeskMessageBodyType::image;
    b.size = thumbnail;
    b.thumbnailSize = thumbnail;
    return b;
}

inline VeskMessageBody voiceBody(qint64 seconds) {
    VeskMessageBody b;
    b.type = VeskMessageBodyType::voice;
    b.duration = seconds;
    return b;
}

// Fills the fields of several kinds at once, so one function serves them all; fields a kind has no
// use for stay set.
inline VeskMessageBody kindBody(VeskMessageBodyType type) {
    VeskMessageBody b;
    b.type = type;
    b.text = QStringLiteral("门店巡检记录");
    b.address = QStringLiteral("上海市浦东新区世纪大道100号");
    b.displayName = QStringLiteral("巡检报告.pdf");
    b.fileLength = 245760;
    b.duration = 7;
    b.thumbnailSize = QSizeF(300, 200);
    return b;
}

// The condition is tested before the deadline, so one that already holds returns true without
// running any events, even with a bound of 0. After the last pass of events it is tested once more
// before false is returned. A slow event handler can carry the wait past boundMs.
inline bool waitFor(const std::function<bool()>& done, int boundMs = 5000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// KX_SCREENS_DIR must be a string literal, because it is joined to the text beside it at compile
// time. The name "cell" gives chatkit_cell.png in that folder; the folder is not created here.
inline QString picturePath(const QString& name) {
    return QStringLiteral(KX_SCREENS_DIR "/chatkit_") + name + QStringLiteral(".png");
}

}  // namespace kx::app::test
