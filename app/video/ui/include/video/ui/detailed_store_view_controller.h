#pragma once
// The store details `KXDetailedStoreViewController`: a store's picture and registered
// particulars ("GetShopInfo", asked once per opening), its name from the tree. Display only.
#include <QLabel>
#include <QLineEdit>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "video/shop_info.h"

namespace kx::app {

class KXDetailedStoreViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXDetailedStoreViewController(const KXAppContext& context, QWidget* parent = nullptr);

    void setGroup(std::shared_ptr<KXGroupNode> group) { group_ = std::move(group); }
    std::shared_ptr<KXGroupNode> group() const { return group_; }
    // Fills the fields from a record (an empty record when the reply had no result).
    void setContentText(const KXShopInfo& info);

    QLabel* shopIconImageView() const { return shopIconImageView_; }
    QLineEdit* districtTextField() const { return fields_[0]; }
    QLineEdit* codeTextField() const { return fields_[1]; }
    QLineEdit* nameTextField() const { return fields_[2]; }
    QLineEdit* typeTextField() const { return fields_[3]; }
    QLineEdit* phoneTextField() const { return fields_[4]; }
    QLineEdit* addressTextField() const { return fields_[5]; }
    QLineEdit* openTimeTextField() const { return fields_[6]; }
    QLineEdit* areaTextField() const { return fields_[7]; }

signals:
    void contentShown();

protected:
    void viewDidLoad() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The store's picture takes the screen's width.
    void placeShopIcon();
    KXAppContext context_;
    std::shared_ptr<KXGroupNode> group_;
    QLabel* shopIconImageView_ = nullptr;
    QLineEdit* fields_[8] = {};
    KXShopInfoRequest* request_ = nullptr;
};

}  // namespace kx::app
