#pragma once
// Shared helpers of the device tree tests: a fresh tree per test, records built from literals
// (the nodes copy what they are given), and the counters behind the interface.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/tree/device.h"
#include "cloud/tree/device_manager.h"
#include "cloud/tree/records.h"
#include "device_manager.h"
#include "device_node.h"

namespace cloud::test {

inline char* text(const char* s) {
    return const_cast<char*>(s);
}

// A copy of a field of a packed record: the test macros bind references, which a pointer field
// on a 4-byte boundary must not have.
template <class T>
T field(T value) {
    return value;
}

inline device_t* node_of(device_r n) {
    return as_node(n.get());
}

inline int32_t valid_devices(device_r n) {
    return node_of(n)->valid_devices();
}

inline const char* name_of(device_r n) {
    return n ? node_of(n)->name() : nullptr;
}

// The names of a node's listed children, hidden ones too, in list order.
inline std::vector<std::string> child_names(device_r parent) {
    std::vector<std::string> out;
    for (device_t* c : node_of(parent)->children()) out.push_back(c->name() ? c->name() : "");
    return out;
}

// The names of its shown children, through the interface.
inline std::vector<std::string> shown_names(device_r parent) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < parent.get_children_count(); ++i) {
        const char* n = name_of(parent.get_child_at(uint32_t(i)));
        out.push_back(n ? n : "");
    }
    return out;
}

class tree_test : public ::testing::Test {
protected:
    void SetUp() override {
        tree_ = device_manager_r(bio_new);
        ASSERT_TRUE(tree_.valid());
        tree_.lock();
    }
    void TearDown() override {
        tree_.unlock();
        tree_.reset();
        EXPECT_EQ(type_counter_t<device_t>::count(), 0) << "nodes outlived their tree";
    }

    device_r root() const { return tree_.get_root(); }

    // A group with a name, linked under parent.
    device_r group(int32_t id, const char* name, device_r parent = device_r()) {
        device_r g = tree_.get_node(id, NODE_TYPE_GROUP);
        _WebGroupInfo info{text(name), nullptr};
        g.set_record(id, NODE_TYPE_GROUP, &info);
        (parent ? parent : root()).append_child(g);
        return g;
    }

    // A device with a name and serial number, linked under parent.
    device_r device(int32_t id, const char* name, device_r parent = device_r(), bool online = false,
                    const char* sn = nullptr, int32_t type = NODE_TYPE_DEVICE) {
        device_r d = tree_.get_node(id, NODE_TYPE_DEVICE);
        _WebDeviceInfo info{};
        info.Name = text(name);
        info.SN = text(sn);
        d.set_record(id, type, &info);
        d.set_online(online);
        if (sn) tree_.update_sn(d, sn);
        (parent ? parent : root()).append_child(d);
        return d;
    }

    device_manager_r tree_;
};

}  // namespace cloud::test
