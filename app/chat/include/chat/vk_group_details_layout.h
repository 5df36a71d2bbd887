#pragma once
// What the group details show for the signed-in account: its role (owner or member), the table's
// rows, whether the add tile and the long press on the member grid are there, and where the grid
// puts each tile (5 a row, 60 x 60, the first at the grid's left edge and the fifth at its right
// edge, spread evenly across a grid wider than the five; the add tile's place counts in the rows
// whether it shows or not). The ban list's grid and the room's members follow the same rows.
#include <QRect>
#include <QString>
#include <algorithm>

#include "core/im_message.h"

namespace kx::app {

struct VKGroupDetailsLayout {
    static constexpr int kTilesPerRow = 5;
    static constexpr int kTileSize = 60;

    // 0 the owner of the group, 1 anyone else.
    static int occupantType(const ImGroup& group, const QString& me);
    static int tableRows(int occupantType) { return occupantType == 0 ? 6 : 5; }
    // The owner adds; a member only in a private group whose members may invite.
    static bool showsAddTile(const ImGroup& group, int occupantType);
    static bool hasLongPress(int occupantType) { return occupantType == 0; }
    static int gridRows(int names) { return (names + 1 + kTilesPerRow - 1) / kTilesPerRow; }
    static int gridHeight(int names) { return gridRows(names) * kTileSize; }
    static constexpr int kNarrowestGrid = kTilesPerRow * kTileSize;
    static QRect tileFrame(int i, int gridWidth = kNarrowestGrid) {
        const int room = std::max(gridWidth, kNarrowestGrid) - kTileSize;
        return {(i % kTilesPerRow) * room / (kTilesPerRow - 1), (i / kTilesPerRow) * kTileSize,
                kTileSize, kTileSize};
    }
    static QRect addTileFrame(int names, int gridWidth = kNarrowestGrid) {
        const QRect place = tileFrame(names, gridWidth);
        return {place.x() + 5, place.y() + 10, 50, 50};
    }
    // "%i / %i": occupants against the group's limit.
    static QString occupantCountText(const ImGroup& group);
};

}  // namespace kx::app
