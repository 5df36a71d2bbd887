#pragma once
// The regions of the store tree as a stack of rows of buttons that drills down one level per
// row: row 1 holds the top-level regions, and choosing a region shows its sub-regions in the
// next row while the rows of its ancestors stay, the chosen region and its ancestors
// highlighted. The store list's region filter and the region picker of the add-store form both
// work on it.
//
// The model writes the display state (`level`, `levelArray`, `isSelected`) into the session's
// own region nodes, as every screen that shows the rows does; building it again resets that
// state. The parent links come from the web service, so every walk stops at a node it has met
// already: a reply whose regions form a loop still gives a finite model.
#include <QHash>
#include <QList>
#include <QSet>
#include <memory>

#include "core/group_node.h"

namespace kx::app {

class KXRegionRows {
public:
    using Node = std::shared_ptr<KXGroupNode>;

    // Rebuilds from the tree root: every region (`groupType` 0 in `groupArray`) unselected, a new
    // root pseudo-node (`groupId` 0, `level` 1) over them, each reachable region's `level` and
    // `levelArray` (its direct sub-regions in list order, each once); the chosen region is the
    // root pseudo-node.
    void build(const KXGroupNode& treeRoot);

    Node root() const { return root_; }
    Node chosen() const { return chosen_; }
    // Makes `region` the chosen one: it is highlighted, every other region is not.
    void choose(const Node& region);

    // The rows for the chosen region L: L's level when L has sub-regions, else one less.
    int rowCount() const;
    // The regions of row `row` (from 1): the sub-regions of L's ancestor at that level (L being
    // its own ancestor at its own level, the root pseudo-node the one at level 1). Marks L's
    // ancestors, from its parent up to the top-level region, as highlighted.
    QList<Node> regionsOfRow(int row) const;
    // The height of a row of `count` regions: three buttons a line, 40 points a line, plus 10.
    static int rowHeight(int count);

    // The region whose `groupId` is `node`'s parent id (the last such in list order), or a new
    // empty node (`groupId` 0) when there is none.
    Node parentOf(const KXGroupNode& node) const;

    // The ids of `region` and of every region below it at any depth: a store passes the region
    // filter when its parent id is among them (for the root pseudo-node: the stores at the top
    // and under every region reachable from it).
    QSet<qint64> idsUnder(const KXGroupNode& region) const;

private:
    // L's ancestors by level (index = level), L included, found by parent lookups.
    QHash<qint64, Node> ancestorsByLevel() const;

    Node root_ = std::make_shared<KXGroupNode>();
    Node chosen_ = root_;
    QHash<qint64, Node> lastById_;  // each id's last region in list order
};

}  // namespace kx::app
