/*
 * Links a flat list of groups into a tree of regions and works out the rows to show for the chosen
 * one: one row for each level down to it, plus its own children. build makes the tree and resets
 * the choice to the root, choose moves it, and the row methods read from it. The nodes are shared
 * with the caller's tree, and their level, children and selection are written in place.
 */
#include "video/region_rows.h"

#include <limits>
#include <vector>

namespace kx::app {

void KXRegionRows::build(const KXGroupNode& treeRoot) {
    root_ = std::make_shared<KXGroupNode>();
    // Regions whose parent id is 0 hang directly under this root.
    root_->groupId = 0;
    root_->level = 1;
    lastById_.clear();
    QHash<qint64, QList<Node>> byParent;
    for (const Node& node : treeRoot.groupArray) {
        if (!node || node->groupType != 0) continue;
        // The nodes may carry links from an earlier build; without this reset their children would
        // be appended twice.
        node->isSelected = false;
        node->level = 0;
        node->levelArray.clear();
        root_->groupArray.append(node);
        lastById_.insert(node->groupId, node);
        byParent[node->groupParentId].append(node);
    }
    // Depth first from the root, each region entered once: a region met again (a loop in the
    // parent links, or a second region under the same id) is not placed a second time.
    struct Frame {
        Node parent;
        // Points into byParent, which must therefore not change during the walk.
        const QList<Node>* children;
        int next;
    };
    static const QList<Node> none;
    const auto childrenOf = [&byParent](qint64 id) {
        const auto found = byParent.constFind(id);
        return found == byParent.constEnd() ? &none : &found.value();
    };
    QSet<const KXGroupNode*> entered{root_.get()};
    std::vector<Frame> stack{{root_, childrenOf(root_->groupId), 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.children->size()) {
            stack.pop_back();
            continue;
        }
        // Copied, and used instead of `frame` from the push on, since push_back may move the
        // stack's storage.
        const Node region = frame.children->at(frame.next++);
        if (entered.contains(region.get())) continue;
        entered.insert(region.get());
        region->level = frame.parent->level + 1;
        frame.parent->levelArray.append(region);
        stack.push_back({region, childrenOf(region->groupId), 0});
    }
    chosen_ = root_;
}

// Also clears the marks on ancestors; regionsOfRow sets those again.
void KXRegionRows::choose(const Node& region) {
    if (!region) return;
    chosen_ = region;
    region->isSelected = true;
    for (const Node& other : root_->groupArray)
        if (other->groupId != region->groupId) other->isSelected = false;
}

// A leaf adds no row of its own: at level 2 a region with children gives 2 rows, a leaf gives 1.
int KXRegionRows::rowCount() const {
    const qint64 rows = chosen_->levelArray.isEmpty() ? chosen_->level - 1 : chosen_->level;
    return int(qBound<qint64>(0, rows, std::numeric_limits<int>::max()));
}

QHash<qint64, KXRegionRows::Node> KXRegionRows::ancestorsByLevel() const {
    QHash<qint64, Node> byLevel;
    byLevel.insert(1, root_);
    if (chosen_ == root_) return byLevel;
    byLevel.insert(chosen_->level, chosen_);
    QSet<const KXGroupNode*> seen{chosen_.get()};
    Node current = chosen_;
    // Stops at group 0 or at a region already met, so looped parent links cannot repeat; the
    // levels above then stay absent.
    for (qint64 level = chosen_->level - 1; level >= 2; --level) {
        const Node parent = parentOf(*current);
        if (parent->groupId == 0 || seen.contains(parent.get())) break;
        seen.insert(parent.get());
        byLevel.insert(level, parent);
        current = parent;
    }
    return byLevel;
}

// Row n holds the children of the path's region at level n, so row 1 lists the root's. Reading a
// row also marks the chosen region's ancestors as selected.
QList<KXRegionRows::Node> KXRegionRows::regionsOfRow(int row) const {
    const QHash<qint64, Node> ancestors = ancestorsByLevel();
    for (auto it = ancestors.constBegin(); it != ancestors.constEnd(); ++it)
        if (it.key() >= 2 && it.value() != chosen_) it.value()->isSelected = true;
    if (row > chosen_->level) return chosen_->levelArray;
    const Node ancestor = ancestors.value(row);
    return ancestor ? ancestor->levelArray : QList<Node>{};
}

// Three regions to a line, 40 for each line plus 10: 4 regions need 2 lines and give 90, none
// gives 10.
int KXRegionRows::rowHeight(int count) {
    return 40 * ((qMax(count, 0) + 2) / 3) + 10;
}

// Returns an empty group rather than null, so callers can read the result unchecked.
KXRegionRows::Node KXRegionRows::parentOf(const KXGroupNode& node) const {
    const Node parent = lastById_.value(node.groupParentId);
    return parent ? parent : std::make_shared<KXGroupNode>();
}

// The region's own id is included, and `seen` keeps a node from being visited twice.
QSet<qint64> KXRegionRows::idsUnder(const KXGroupNode& region) const {
    QSet<qint64> ids{region.groupId};
    QSet<const KXGroupNode*> seen{&region};
    std::vector<const KXGroupNode*> pending{&region};
    while (!pending.empty()) {
        const KXGroupNode* node = pending.back();
        pending.pop_back();
        for (const Node& sub : node->levelArray) {
            if (!sub || seen.contains(sub.get())) continue;
            seen.insert(sub.get());
            ids.insert(sub->groupId);
            pending.push_back(sub.get());
        }
    }
    return ids;
}

}  // namespace kx::app
