#include "tree_order.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "device_node.h"
#include "name_key.h"

namespace cloud {

namespace {

// compare_names, with each node's part of the decision worked out once per sort.
struct sort_entry {
    device_t* node;
    uint8_t rank;            // 0 keyed ASCII start, 1 unkeyed ASCII, 2 keyed other, 3 unkeyed
                             // other, 4 unnamed
    const std::string* key;  // set for ranks 0 and 2
};

sort_entry entry_of(device_t* node) {
    const char* name = node->name();
    if (!name) return {node, 4, nullptr};
    const bool ascii = static_cast<unsigned char>(name[0]) < 0x80;
    const std::string* key = node->name_key();
    return {node, uint8_t((ascii ? 0 : 2) + (key ? 0 : 1)), key};
}

bool entry_before(const sort_entry& a, const sort_entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.key && b.key) return *a.key < *b.key;
    return false;
}

// The nodes of the subtree whose children the walks visit, breadth first from node.
std::vector<device_t*> walked_nodes(device_t* node) {
    std::vector<device_t*> walk{node};
    for (std::size_t i = 0; i < walk.size(); ++i) {
        for (device_t* c : walk[i]->children()) {
            if (c->has_walked_children()) walk.push_back(c);
        }
    }
    return walk;
}

bool contains(const char* haystack, const char* needle) {
    return std::string_view(haystack ? haystack : "").find(needle) != std::string_view::npos;
}

bool empty_text(const char* text) {
    return !text || !*text;
}

}  // namespace

bool sort_children(device_t* node) {
    std::vector<sort_entry> groups, online, offline;
    std::vector<device_t*> others;
    for (device_t* c : node->children()) {
        switch (c->type()) {
            case NODE_TYPE_GROUP:
                groups.push_back(entry_of(c));
                break;
            case NODE_TYPE_CHANNEL:
                online.push_back(entry_of(c));
                break;
            case NODE_TYPE_DEVICE:
            case NODE_TYPE_CHANNEL_DEVICE:
                (c->is_online() ? online : offline).push_back(entry_of(c));
                break;
            default:
                others.push_back(c);
                break;
        }
    }
    if (groups.empty() && online.empty() && offline.empty()) return true;
    std::vector<device_t*> ordered;
    ordered.reserve(node->children().size());
    for (auto* part : {&groups, &online, &offline}) {
        std::sort(part->begin(), part->end(), entry_before);
        for (const sort_entry& e : *part) ordered.push_back(e.node);
    }
    // Nodes of no known type (channel nodes whose record never came) stay listed, last.
    ordered.insert(ordered.end(), others.begin(), others.end());
    node->reorder_children(std::move(ordered));
    return true;
}

bool sort_subtree(device_t* node) {
    if (node->children().empty()) return true;
    std::vector<device_t*> walk = walked_nodes(node);
    for (std::size_t i = 1; i < walk.size(); ++i) sort_children(walk[i]);
    sort_children(node);
    return true;
}

bool filter_children(device_t* node, const char* text) {
    if (!node) return false;
    // Showing a child shows this node and its ancestors; no list changes under the loop.
    for (device_t* c : node->children()) {
        if (!text) {
            c->set_valid(true);
            continue;
        }
        switch (c->type()) {
            case NODE_TYPE_DEVICE:
            case NODE_TYPE_CHANNEL_DEVICE:
                c->set_valid(empty_text(c->name()) || contains(c->name(), text) ||
                             empty_text(c->serial()) || contains(c->serial(), text));
                break;
            case NODE_TYPE_GROUP:
            case NODE_TYPE_CHANNEL:
                c->set_valid(contains(c->name(), text));
                break;
            default:
                break;
        }
    }
    return true;
}

bool filter_subtree(device_t* node, const char* text) {
    if (node->children().empty()) return false;
    std::vector<device_t*> walk = walked_nodes(node);
    for (device_t* n : walk) {
        for (device_t* c : n->children()) c->set_valid(false);
    }
    for (device_t* n : walk) filter_children(n, text);
    return true;
}

device_t* visible_device_at(device_t* node, uint32_t index) {
    if (index >= 0x80000000u) return nullptr;
    return node->shown_device_at(int64_t(index) + 1);
}

void list_shown_devices(const device_t* node, std::vector<device_t*>& out) {
    out.clear();
    node->settle();
    // Each node's shown devices take valid_devices() positions: a shown device one, a shown
    // group its own; after a shown child of another kind the positions hold none; positions its
    // shown children do not fill (devices below a device, or below a hidden node) hold none.
    struct level_t {
        const device_t* node;
        std::size_t next;  // the child to look at next
        std::size_t end;   // out.size() once the node's positions are all there
        bool stopped;
    };
    std::vector<level_t> levels{{node, 0, std::size_t(node->valid_devices()), false}};
    out.reserve(levels.back().end);
    while (!levels.empty()) {
        level_t& at = levels.back();
        const std::vector<device_t*>& children = at.node->children();
        if (at.next == children.size()) {
            out.resize(std::max(out.size(), at.end), nullptr);
            levels.pop_back();
            continue;
        }
        const device_t* c = children[at.next++];
        if (!c->is_valid()) continue;
        if (c->is_device()) {
            out.push_back(at.stopped ? nullptr : const_cast<device_t*>(c));
        } else if (c->is_group()) {
            const std::size_t end = out.size() + std::size_t(c->valid_devices());
            if (at.stopped) {
                out.resize(end, nullptr);
            } else {
                levels.push_back({c, 0, end, false});  // at is not used after this
            }
        } else {
            at.stopped = true;
        }
    }
}

}  // namespace cloud
