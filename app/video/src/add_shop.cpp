/*
 * Checks an add-shop form, turns it into the AddShop web operation, sends it and reports the
 * outcome, and can start a reload of the store tree. The request object allows one send at a time
 * and answers through signals: the new id, a refusal or a failure. The form check is separate from
 * sending, so a caller has to run it before the send.
 */
#include "video/add_shop.h"

#include <QBuffer>
#include <QImage>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "core/store_tree_loader.h"
#include "video/video_log.h"

namespace kx::app {

// An empty string means the form may be sent. The area is checked first, then the table from top
// to bottom, so one message is given at a time.
QString addShopFormError(const KXAddShopForm& form) {
    if (!form.area) return QStringLiteral("请选择一个区域");
    const std::pair<const QString*, const char*> texts[] = {
        {&form.shopNo, "请输入门店编号"},    {&form.name, "请输入门店名称"},
        {&form.shopType, "请输入门店类型"},  {&form.phone, "请输入联系电话"},
        {&form.address, "请输入地址"},       {&form.openTime, "请输入门店营业时间"},
        {&form.floorArea, "请输入门店面积"}, {&form.imageFile, "请输入门店图标"}};
    for (const auto& [text, message] : texts)
        if (text->isEmpty()) return QString::fromUtf8(message);
    return {};
}

QString encodeShopIcon(const QImage& image) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 50);
    const QByteArray base64 = jpeg.toBase64();
    QString text;
    // Each 64 characters gain a two-character break, which is 1/32 more: 6400 characters make 100
    // lines with 99 breaks, 198 characters, within the 200 + 2 reserved.
    text.reserve(base64.size() + base64.size() / 32 + 2);
    for (int at = 0; at < base64.size(); at += 64) {
        if (at > 0) text += QStringLiteral("\r\n");
        text += QString::fromLatin1(base64.mid(at, 64));
    }
    return text;
}

KXWebOperation addShopOperation(const KXAddShopForm& form, const KXSoapCredentials& credentials) {
    KXWebOperation operation;
    operation.name = QStringLiteral("AddShop");
    operation.parameters = {
        {QStringLiteral("parentID"), QString::number(form.area ? form.area->groupId : 0)},
        {QStringLiteral("shopNo"), form.shopNo},
        {QStringLiteral("name"), form.name},
        {QStringLiteral("shopType"), form.shopType},
        {QStringLiteral("phone"), form.phone},
        {QStringLiteral("address"), form.address},
        {QStringLiteral("openTime"), form.openTime},
        {QStringLiteral("area"), form.floorArea},
        {QStringLiteral("imageFile"), form.imageFile}};
    operation.credentials = credentials;
    // The request carries the password: only the service's own certificates are trusted.
    operation.policy = platform::TrustPolicy::pinned;
    return operation;
}

std::optional<qint64> parseAddShopResult(const KXReplyDocument& reply) {
    const KXXmlNode result = replyResult(reply, QStringLiteral("AddShop"));
    if (result.isNull()) return std::nullopt;
    return kxIntegerFromText(result.text());
}

KXAddShopRequest::KXAddShopRequest(KXWebServiceClient& web, QObject* parent)
    : QObject(parent), web_(web) {}

// False, with nothing sent, while an earlier request is still unanswered.
bool KXAddShopRequest::send(const KXAddShopForm& form, const KXSoapCredentials& credentials) {
    if (sending_) return false;
    sending_ = true;
    web_.send(
        addShopOperation(form, credentials), this,
        [this](const KXReplyDocument& reply) {
            // Cleared before the signals go out, so that a slot can send again at once.
            sending_ = false;
            const std::optional<qint64> id = parseAddShopResult(reply);
            // A missing result and an id of zero or less both count as a refusal.
            if (id && *id > 0)
                emit added(*id);
            else
                emit refused();
        },
        [this](const QString& description) {
            sending_ = false;
            emit failed(description);
        });
    return true;
}

void reloadStoreTree(KXAppManager& session, KXWebServiceClient& web,
                     std::function<void(const QString& text)> failed) {
    KXStoreTreeHooks hooks;
    // The raw description goes to the log, the readable text to the caller, whose callback may be
    // empty.
    hooks.failure = [failed = std::move(failed)](const QString& description) {
        qCWarning(kxVideoLog) << "store tree not reloaded:" << description;
        // A refused certificate is said as such; any other failure keeps the tree shown.
        if (failed) failed(failureText(description, QString::fromUtf8(kTreeRefreshFailedText)));
    };
    auto loader = std::make_shared<KXStoreTreeLoader>(session, web, &session, std::move(hooks));
    loader->getGroupList(0);
}

}  // namespace kx::app
