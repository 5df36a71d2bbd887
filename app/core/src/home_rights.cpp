/*
 * Keeps the fixed tables of menu tiles and person rows and tests a user's rights against them.
 * Tiles are found by position and person rows by their section and row, and a lookup that finds
 * nothing returns nullopt. In a tile's entry a right bit of 0 means that the tile is open to
 * everyone, even without a user.
 */
#include "core/home_rights.h"

namespace kx::app {

namespace {

// The position here is the index menuTileEntry takes, so moving a row changes which tile an index
// gives.
constexpr KXMenuTileEntry kMenuTiles[kMenuTileCount] = {
    {KXMenuTile::video, 0, "storesPush", nullptr, "实时视频"},
    {KXMenuTile::task, kPatrolTaskRight, "patrolTaskPush", "kTaskUnreadCount", "巡查任务"},
    {KXMenuTile::analysis, kPeopleFlowRight, "peopleFlowPush", nullptr, "客流统计"},
    {KXMenuTile::report, kPatrolReportRight, "patrolReportsPush", "kReportUnreadCount", "巡查报告"},
    {KXMenuTile::hotspot, kHotspotRight, "hotspotPush", nullptr, "热点统计"},
    {KXMenuTile::record, kRecordingsRight, "recordStoresPush", nullptr, "录像回放"},
    {KXMenuTile::check, 0, "menuCheckPush", nullptr, "考勤签到"},
};

// Searched by section and row, the first match winning, so each pair must stay unique.
constexpr KXPersonRowEntry kPersonRows[] = {
    {0, 0, nullptr, "me_head_default.png", 0, 0, 0, 0, "personInfoPush"},
    {0, 1, "我的任务", "me_tasks.png", 246, 198, 10, kPatrolTaskRight, "meTaskPush"},
    {0, 2, "我的报告", "me_report.png", 243, 151, 78, kPatrolReportRight, "meReportPush"},
    {0, 3, "最近浏览", "me_report.png", 243, 151, 78, 0, "recentBrowseStorePush"},
    {1, 0, "添加门店", "me_add_shop.png", 52, 192, 166, kAddStoresRight, "addShopPush"},
    {1, 1, "添加设备", "me_add_equpment.png", 53, 175, 252, kAddStoresRight, "personStorePush"},
    {2, 0, "设置", "me_setting.png", 173, 173, 173, 0, "settingPush"},
};

}  // namespace

bool hasRight(const KXUserInfo* user, qint64 bit) {
    // A bit of 0 gives false even for a user with every right, which is why menuTileOpen tests for
    // 0 first.
    return user && (user->powerValue & bit) != 0;
}

std::optional<KXMenuTileEntry> menuTileEntry(int index) {
    if (index < 0 || index >= kMenuTileCount) return std::nullopt;
    return kMenuTiles[index];
}

bool menuTileOpen(const KXMenuTileEntry& entry, const KXUserInfo* user) {
    return entry.rightBit == 0 || hasRight(user, entry.rightBit);
}

std::optional<KXPersonRowEntry> personRowEntry(int section, int row) {
    for (const KXPersonRowEntry& e : kPersonRows)
        if (e.section == section && e.row == row) return e;
    return std::nullopt;
}

QString noRightText() {
    return QStringLiteral("没有权限");
}

}  // namespace kx::app
