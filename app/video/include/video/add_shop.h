#pragma once
// Adding a store ("AddShop"): the form's values, their check in the form's order, the request
// (the values as typed, written as XML character data like every inserted text, with the
// session's credentials) and its answer. The answer's "AddShopResult" is the new store's id: only
// a positive id is a success (zero, a negative code, a missing element or an unreadable reply
// are refusals).
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/group_node.h"
#include "core/reply_document.h"
#include "core/web_service_client.h"

namespace kx::app {

class KXAppManager;

struct KXAddShopForm {
    std::shared_ptr<KXGroupNode> area;  // the chosen region (null: none chosen)
    QString shopNo;
    QString name;
    QString shopType;
    QString phone;
    QString address;
    QString openTime;
    QString floorArea;
    QString imageFile;  // the icon as Base64 text
};

// The message of the first missing value, in the form's order (area, number, name, type,
// telephone, address, opening hours, floor area, icon); empty when all are there. A text of
// spaces counts as filled.
QString addShopFormError(const KXAddShopForm& form);

// The icon as the request carries it: JPEG at quality 0.5, Base64 with a CR LF after every 64
// characters.
QString encodeShopIcon(const QImage& image);

KXWebOperation addShopOperation(const KXAddShopForm& form, const KXSoapCredentials& credentials);
// The "AddShopResult" number found by the walk through first children; nothing without it.
std::optional<qint64> parseAddShopResult(const KXReplyDocument& reply);

// Sends one "AddShop" (the request belongs to this object) and tells how it ended: `added` with
// the new id, `refused` for any other answer, `failed` with a transport failure's description.
// One request at a time: a send while one runs is not made (false), so a store is never made
// twice by a second press.
class KXAddShopRequest : public QObject {
    Q_OBJECT
public:
    KXAddShopRequest(KXWebServiceClient& web, QObject* parent = nullptr);
    bool send(const KXAddShopForm& form, const KXSoapCredentials& credentials);
    bool isSending() const { return sending_; }

signals:
    void added(qint64 groupId);
    void refused();
    void failed(const QString& description);

private:
    KXWebServiceClient& web_;
    bool sending_ = false;
};

// Loads the session's store tree again after a change ("GetGroupList" and the device steps, as a
// reload), on requests that belong to the session, so the reload goes on after the screen that
// asked for it has gone. The tree shown stays unless the whole reload comes; when it does not,
// `failed` gets the text the user is shown ("门店列表刷新失败"; the log keeps the cause).
void reloadStoreTree(KXAppManager& session, KXWebServiceClient& web,
                     std::function<void(const QString& text)> failed = {});

}  // namespace kx::app
