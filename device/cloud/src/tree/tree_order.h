#pragma once
// Sorting, filtering and the shown-device walk of the device tree. None of them locks: the
// manager's caller holds the tree's lock.
#include <cstdint>
#include <vector>

namespace cloud {

class device_t;

// Orders a node's children: groups, then online devices with the channels, then offline devices,
// each part by name (compare_names). Children of no known type keep their places at the end.
bool sort_children(device_t* node);
// sort_children on the node and on every group and channel device below it.
bool sort_subtree(device_t* node);
// Shows the children whose name (for a device: or serial number) contains text and hides the
// others; a null text shows every child. False for a null node.
bool filter_children(device_t* node, const char* text);
// Hides everything below the node, then filters the children of the node and of every group and
// channel device below it, so that a match shows its ancestors. False when the node has no
// children.
bool filter_subtree(device_t* node, const char* text);
// The index-th shown device below the node, depth first in list order (a channel device counts as
// one), or null.
device_t* visible_device_at(device_t* node, uint32_t index);
// What visible_device_at gives for every index below the node's count of shown devices, in one
// pass (null where it gives none): out[i] is visible_device_at(node, i).
void list_shown_devices(const device_t* node, std::vector<device_t*>& out);

}  // namespace cloud
