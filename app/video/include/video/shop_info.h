#pragma once
// A store's registered particulars ("GetShopInfo"): the request, its reply read into the store
// record, and what the details screen shows as the store's region.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/group_node.h"
#include "core/reply_document.h"
#include "core/web_service_client.h"

namespace kx::app {

// Every field may be empty; a text field whose element was missing is a null text, one whose
// element was empty an empty text.
struct KXShopInfo {
    qint64 guid = 0;
    QString city;
    QString shopNo;
    QString shopType;
    QString phone;
    QString address;
    QString openTime;
    QDateTime dtime;  // unset unless "yyyy-MM-dd'T'HH:mm:ss.SSS"
    QString icon;
    QString area;
};

// The operation for store `groupId`, with the session's credentials.
KXWebOperation shopInfoOperation(qint64 groupId, const KXSoapCredentials& credentials);
// The record of a reply: the walk through first children to "GetShopInfoResult", then the first
// element of each field's name; nothing when the walk finds no result.
std::optional<KXShopInfo> parseShopInfo(const KXReplyDocument& reply);

// The node of the tree (regions and stores alike) whose id is `node`'s parent id, the last one in
// list order; a new empty node (`groupId` 0) when there is none.
std::shared_ptr<KXGroupNode> findParentNode(const KXGroupNode& root, const KXGroupNode& node);
// The region text of the details: the reply's city when it was sent (an empty city shows
// empty), else the name of the store's parent in the tree, else "无区域".
QString shopRegionText(const KXShopInfo& info, const KXGroupNode& root, const KXGroupNode& store);

// Asks "GetShopInfo" once for a store; the request belongs to this object. `loaded` comes with
// the record; `failed` with a transport failure's description, or unreadableReplyText() for a
// reply that cannot be read (no XML, a fault): a store's particulars are never taken from it.
class KXShopInfoRequest : public QObject {
    Q_OBJECT
public:
    KXShopInfoRequest(KXWebServiceClient& web, KXSoapCredentials credentials,
                      QObject* parent = nullptr);
    void start(qint64 groupId);

signals:
    void loaded(const kx::app::KXShopInfo& info);
    void failed(const QString& description);

private:
    KXWebServiceClient& web_;
    KXSoapCredentials credentials_;
};

}  // namespace kx::app

Q_DECLARE_METATYPE(kx::app::KXShopInfo)
