#pragma once
// The feature menu, the first tab of the home: seven picture tiles, each guarded by a bit of the
// user's rights mask (a lock mark over the tiles the user may not use), with unread badges on the
// task and report tiles. A tile opens its screen by a storyboard segue.
#include <QPointer>
#include <array>
#include <memory>

#include "core/app_context.h"
#include "core/group_node.h"
#include "core/home_rights.h"
#include "core/ui/analytics_screen.h"
#include "core/user_info.h"

namespace platform {
class BadgeView;
}

namespace kx::app {

// A picture tile that reports a tap with its tag.
class KXMenuTileView : public QWidget {
    Q_OBJECT
public:
    KXMenuTileView(int tag, const QString& title, QColor colour, QWidget* parent = nullptr);
    int tag() const { return tag_; }
    QString title() const { return title_; }

signals:
    void tapped(int tag);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int tag_;
    QString title_;
    QColor colour_;
};

// The lock mark drawn over a tile the user may not use.
class KXLockMark : public QWidget {
    Q_OBJECT
public:
    explicit KXLockMark(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class KXMenuViewController : public KXAnalyticsScreen {
    Q_OBJECT
public:
    explicit KXMenuViewController(const KXAppContext& context, QWidget* parent = nullptr);

    std::shared_ptr<KXUserInfo> menuUserInfo() const { return menuUserInfo_; }
    // Keeps the user and applies its rights at once.
    void setMenuUserInfo(std::shared_ptr<KXUserInfo> user);
    std::shared_ptr<KXGroupNode> groupNode() const { return groupNode_; }
    void setGroupNode(std::shared_ptr<KXGroupNode> root) { groupNode_ = std::move(root); }
    // The user's rights mask masked with each tile's bit (non-zero: allowed).
    qint64 taskPower() const { return taskPower_; }
    qint64 reportPower() const { return reportPower_; }
    qint64 analysisPower() const { return analysisPower_; }
    qint64 hotspotPower() const { return hotspotPower_; }
    qint64 recordPower() const { return recordPower_; }
    void initPowerValue();

    // The badges over the task and report tiles: shown with the text unless its value is 0.
    void setTaskBadgeText(const QString& text);
    void setReportBadgeText(const QString& text);
    platform::BadgeView* taskBadgeView() const { return taskBadge_; }
    platform::BadgeView* reportBadgeView() const { return reportBadge_; }

    // The tile of an index and its lock mark (null outside 0..6 or before loading).
    KXMenuTileView* tileView(KXMenuTile tile) const;
    KXLockMark* lockView(KXMenuTile tile) const;

public slots:
    // A tile was tapped: opens what the tile leads to unless the user lacks its right.
    void viewDidSelectedIndex(int index);

protected:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(platform::StoryboardSegue& segue, QObject* sender) override;

private:
    qint64& powerField(KXMenuTile tile);

    KXAppContext context_;
    std::shared_ptr<KXUserInfo> menuUserInfo_;
    std::shared_ptr<KXGroupNode> groupNode_;
    qint64 taskPower_ = 0;
    qint64 reportPower_ = 0;
    qint64 analysisPower_ = 0;
    qint64 hotspotPower_ = 0;
    qint64 recordPower_ = 0;
    qint64 noPower_ = 0;
    std::array<KXMenuTileView*, kMenuTileCount> tiles_{};
    std::array<KXLockMark*, kMenuTileCount> locks_{};
    platform::BadgeView* taskBadge_ = nullptr;
    platform::BadgeView* reportBadge_ = nullptr;
};

}  // namespace kx::app
