#pragma once
// The "我" tab: the signed-in user's avatar and nickname on top, then the entries to the user's
// tasks and reports, the recently viewed stores, adding a store or a device, and the settings.
// An entry that needs a right the user lacks answers "没有权限" and opens nothing.
#include <QLabel>
#include <QStandardItemModel>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"
#include "platform/table_view.h"
#include "platform/table_view_cell.h"

namespace platform {
class AvatarView;
}

namespace kx::app {

// The top row: a round avatar with a white border and the nickname.
class KXPersonHeadCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit KXPersonHeadCell(QWidget* parent = nullptr);
    platform::AvatarView* headImageView() const { return headImageView_; }
    QLabel* nickLabel() const { return nickLabel_; }
    // True while the default picture shows (no address, or it did not load).
    bool showsDefaultHead() const { return defaultHead_; }
    void showHead(const QImage& image);

private:
    platform::AvatarView* headImageView_;
    QLabel* nickLabel_;
    bool defaultHead_ = true;
};

// An entry row: a round coloured background with an icon, and the title.
class KXPersonOperationCell : public platform::TableViewCell {
    Q_OBJECT
public:
    explicit KXPersonOperationCell(QWidget* parent = nullptr);
    QLabel* imageBgView() const { return imageBgView_; }
    QLabel* flagImageView() const { return flagImageView_; }
    QLabel* nameLabel() const { return nameLabel_; }
    void setBackgroundColour(const QColor& colour);

private:
    QLabel* imageBgView_;
    QLabel* flagImageView_;
    QLabel* nameLabel_;
};

class KXPersonViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXPersonViewController(const KXAppContext& context, QWidget* parent = nullptr);

    std::shared_ptr<KXUserInfo> personUserInfo() const { return personUserInfo_; }
    void setPersonUserInfo(std::shared_ptr<KXUserInfo> user) { personUserInfo_ = std::move(user); }
    std::shared_ptr<KXGroupNode> groupNode() const { return groupNode_; }
    void setGroupNode(std::shared_ptr<KXGroupNode> root) { groupNode_ = std::move(root); }

    platform::TableView* tableView() const { return table_; }
    void reloadData();
    // The row at section, row was chosen.
    void didSelectRow(int section, int row);

signals:
    // "没有权限" shown for a row.
    void noRightShown(int section, int row);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    platform::TableViewCell* makeCell(platform::TableView& table, const QModelIndex& index);

    KXAppContext context_;
    std::shared_ptr<KXUserInfo> personUserInfo_;
    std::shared_ptr<KXGroupNode> groupNode_;
    QStandardItemModel model_;
    platform::TableView* table_ = nullptr;
};

}  // namespace kx::app
