#pragma once
// The chat service's message record read as the kit's message: the kit's models follow the record
// as the service changes it (delivery state, read acknowledgement, attachment paths), and the
// screens get the record back from a row to send, resend or acknowledge it.
#include <memory>

#include "chatkit/i_message_model.h"
#include "chatkit/vesk_message.h"
#include "core/im_message.h"

namespace kx::app {

class VeskImMessage : public VeskMessage {
public:
    explicit VeskImMessage(ImMessagePtr message);

    static std::shared_ptr<VeskMessage> wrap(ImMessagePtr message);
    // The service's record behind a kit message or a row; null when it wraps none.
    static ImMessagePtr recordOf(const std::shared_ptr<VeskMessage>& message);
    static ImMessagePtr recordOf(const IMessageModel& model);

    const ImMessagePtr& record() const { return message_; }
    // Wraps another record of the same message (the live one, after a row was made from a copy).
    void setRecord(ImMessagePtr record) { message_ = std::move(record); }

    QString messageId() const override;
    VeskMessageDeliveryState deliveryState() const override;
    ImMessageType messageType() const override;
    bool isReadAcked() const override;
    QString from() const override;
    QString groupSenderName() const override;
    QList<VeskMessageBody> bodies() const override;
    QVariantMap ext() const override;

private:
    ImMessagePtr message_;
};

}  // namespace kx::app
