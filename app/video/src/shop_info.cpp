/*
 * Asks the web service for a store's particulars and turns the reply into a KXShopInfo.
 * KXShopInfoRequest::start() sends the operation and leads to loaded() or failed(); a reply that
 * arrives but cannot be parsed counts as a failure too. Two helpers work on the group tree instead
 * and give the region text of a store.
 */
#include "video/shop_info.h"

#include "core/request_failure.h"
#include "video/video_log.h"

namespace kx::app {

KXWebOperation shopInfoOperation(qint64 groupId, const KXSoapCredentials& credentials) {
    KXWebOperation operation;
    operation.name = QStringLiteral("GetShopInfo");
    operation.parameters = {{QStringLiteral("gid"), QString::number(groupId)}};
    operation.credentials = credentials;
    operation.policy = platform::TrustPolicy::pinned;
    return operation;
}

std::optional<KXShopInfo> parseShopInfo(const KXReplyDocument& reply) {
    const KXXmlNode result = replyResult(reply, QStringLiteral("GetShopInfo"));
    // A null result is what makes the parse fail; the single fields are taken as they come,
    // without a check here.
    if (result.isNull()) return std::nullopt;
    KXShopInfo info;
    info.guid = result.integerField(QStringLiteral("GroupId"));
    info.city = result.field(QStringLiteral("City"));
    info.shopNo = result.field(QStringLiteral("ShopNo"));
    info.shopType = result.field(QStringLiteral("ShopType"));
    info.phone = result.field(QStringLiteral("Phone"));
    info.address = result.field(QStringLiteral("Address"));
    info.openTime = result.field(QStringLiteral("OpenTime"));
    info.dtime = result.dateField(QStringLiteral("Dtime"));
    info.icon = result.field(QStringLiteral("Icon"));
    info.area = result.field(QStringLiteral("Area"));
    return info;
}

std::shared_ptr<KXGroupNode> findParentNode(const KXGroupNode& root, const KXGroupNode& node) {
    std::shared_ptr<KXGroupNode> parent;
    // Looks at the root's direct children and does not stop at a match, so of several with the
    // same id the last one wins. Without a match the caller gets a fresh node in place of null and
    // may dereference it unchecked.
    for (const auto& candidate : root.groupArray)
        if (candidate && candidate->groupId == node.groupParentId) parent = candidate;
    return parent ? parent : std::make_shared<KXGroupNode>();
}

QString shopRegionText(const KXShopInfo& info, const KXGroupNode& root, const KXGroupNode& store) {
    // The test is for a null string: a city that is empty but not null is returned as it is, and
    // no parent is looked up.
    if (!info.city.isNull()) return info.city;
    const auto parent = findParentNode(root, store);
    return parent->groupId == 0 ? QStringLiteral("无区域") : parent->groupName;
}

KXShopInfoRequest::KXShopInfoRequest(KXWebServiceClient& web, KXSoapCredentials credentials,
                                     QObject* parent)
    : QObject(parent), web_(web), credentials_(std::move(credentials)) {}

void KXShopInfoRequest::start(qint64 groupId) {
    web_.send(
        shopInfoOperation(groupId, credentials_), this,
        [this](const KXReplyDocument& reply) {
            if (const auto info = parseShopInfo(reply)) {
                emit loaded(*info);
                return;
            }
            qCInfo(kxVideoLog) << "store particulars not loaded: the reply cannot be read";
            emit failed(unreadableReplyText());
        },
        [this](const QString& description) {
            qCInfo(kxVideoLog) << "store particulars not loaded:" << description;
            emit failed(description);
        });
}

}  // namespace kx::app
