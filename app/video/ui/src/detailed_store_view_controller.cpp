#include "video/ui/detailed_store_view_controller.h"

#include <QFormLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "platform/image_loader.h"
#include "platform/label.h"
#include "platform/phone_window.h"
#include "platform/picture_uses.h"
#include "platform/progress_overlay.h"
#include "video/store_handoff.h"

namespace kx::app {

namespace {

// The room left of and right of the store's picture.
constexpr int kShopIconMargin = 10;

}  // namespace

KXDetailedStoreViewController::KXDetailedStoreViewController(const KXAppContext& context,
                                                             QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(QStringLiteral("KXDetailedStoreViewController"));
}

void KXDetailedStoreViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("门店详情"));
    if (!group_) group_ = property("group").value<std::shared_ptr<KXGroupNode>>();
    auto* layout = new QVBoxLayout(this);
    shopIconImageView_ = new platform::Label(this);
    shopIconImageView_->setObjectName(QStringLiteral("shopIconImageView"));
    placeShopIcon();
    shopIconImageView_->setScaledContents(true);
    // No placeholder: while the store's picture comes, and when it cannot come, its place is
    // empty.
    layout->addWidget(shopIconImageView_, 0, Qt::AlignHCenter);
    auto* form = new QFormLayout;
    const char* const labels[] = {"区域",     "门店编号", "门店名称", "门店类型",
                                  "联系电话", "地址",     "营业时间", "门店面积"};
    for (int i = 0; i < 8; ++i) {
        fields_[i] = new QLineEdit(this);
        fields_[i]->setReadOnly(true);
        form->addRow(new platform::Label(QString::fromUtf8(labels[i]), this), fields_[i]);
    }
    layout->addLayout(form);
    layout->addStretch();

    request_ = new KXShopInfoRequest(context_.web(), context_.session().credentials(), this);
    connect(request_, &KXShopInfoRequest::loaded, this,
            &KXDetailedStoreViewController::setContentText);
    // A failure leaves the form empty and says nothing, unless the certificate was refused. A
    // reply that cannot be read shows what the tree knows (the name, the region) and says that
    // the rest could not be read: the empty fields are no store without particulars.
    connect(request_, &KXShopInfoRequest::failed, this, [this](const QString& description) {
        if (isUnreadableReply(description)) setContentText(KXShopInfo{});
        if (isSaidWhereverMet(description)) platform::showError(this, description);
    });
    request_->start(group_ ? group_->groupId : 0);
}

void KXDetailedStoreViewController::placeShopIcon() {
    // The picture spans the screen but for 10 points each side, half as high as it is wide.
    // Built before its stack gives it its size: the phone's width until then.
    const int shown = testAttribute(Qt::WA_Resized) && width() > 0
                          ? width()
                          : platform::PhoneWindow::defaultSize.width();
    const int w = std::max(0, shown - 2 * kShopIconMargin);
    shopIconImageView_->setFixedSize(w, w / 2);
}

void KXDetailedStoreViewController::resizeEvent(QResizeEvent* event) {
    KXAnalyticsScreen::resizeEvent(event);
    if (shopIconImageView_) placeShopIcon();
}

void KXDetailedStoreViewController::setContentText(const KXShopInfo& info) {
    if (!info.icon.isEmpty())
        context_.images().setImage(shopIconImageView_, QUrl(info.icon),
                                   platform::pictureLimits(platform::PictureUse::storeIcon));
    const auto root = context_.session().groupNode();
    const KXGroupNode none;
    fields_[0]->setText(shopRegionText(info, *root, group_ ? *group_ : none));
    fields_[1]->setText(info.shopNo);
    fields_[2]->setText(group_ ? group_->groupName : QString());
    fields_[3]->setText(info.shopType);
    fields_[4]->setText(info.phone);
    fields_[5]->setText(info.address);
    fields_[6]->setText(info.openTime);
    fields_[7]->setText(info.area);
    emit contentShown();
}

}  // namespace kx::app
