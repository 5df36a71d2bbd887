#pragma once
// The rights table of the home: which bit of the user's rights mask each tile of the feature
// menu and each row of the "我" tab needs, the segue it starts and what it does first. A tile or
// row without a bit is always open; a user record that is absent has no rights.
#include <QString>
#include <array>
#include <memory>
#include <optional>

#include "core/user_info.h"

namespace kx::app {

// The rights of the rights mask the home reads.
inline constexpr qint64 kAddStoresRight = 0x1000;
inline constexpr qint64 kPatrolTaskRight = 0x10000;
inline constexpr qint64 kPatrolReportRight = 0x20000;
inline constexpr qint64 kRecordingsRight = 0x80000;
inline constexpr qint64 kPeopleFlowRight = 0x100000;
inline constexpr qint64 kHotspotRight = 0x200000;

bool hasRight(const KXUserInfo* user, qint64 bit);

// The feature menu's seven tiles; the index is the tile's tag.
enum class KXMenuTile { video = 0, task, analysis, report, hotspot, record, check };
inline constexpr int kMenuTileCount = 7;

struct KXMenuTileEntry {
    KXMenuTile tile;
    qint64 rightBit;  // 0: always open
    const char* segue;
    const char* resetUnreadKey;  // the unread count set to "0" before the segue, or null
    const char* title;
};

// By index 0..6; nothing outside.
std::optional<KXMenuTileEntry> menuTileEntry(int index);
// A tile with no bit is open; one with a bit only when the user holds it.
bool menuTileOpen(const KXMenuTileEntry& entry, const KXUserInfo* user);

// The rows of the "我" tab: 3 sections of 4, 2 and 1 rows.
struct KXPersonRowEntry {
    int section;
    int row;
    const char* title;  // null for the head row
    const char* icon;
    int red, green, blue;  // the icon's round background
    qint64 rightBit;       // 0: always open
    const char* segue;
};

inline constexpr std::array<int, 3> kPersonRowsPerSection = {4, 2, 1};
std::optional<KXPersonRowEntry> personRowEntry(int section, int row);

// The text a missing right shows.
QString noRightText();

}  // namespace kx::app
