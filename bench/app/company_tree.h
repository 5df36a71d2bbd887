#pragma once
// The store tree of a generated company as the loader leaves it: areas and stores in reply
// order, each store listing its device ids, and the device records with recorder channels
// expanded. Built straight from the model (no replies), once per size.
#include <map>
#include <memory>

#include "core/device_info.h"
#include "core/group_node.h"
#include "sim/company_generator.h"

namespace kx::bench {

inline std::shared_ptr<app::KXGroupNode> company_tree(size_t devices) {
    static std::map<size_t, std::shared_ptr<app::KXGroupNode>> made;
    auto& root = made[devices];
    if (root) return root;
    sim::company_spec_t spec;
    spec.devices = devices;
    const sim::web_model_t model = sim::generate_company(spec);
    root = std::make_shared<app::KXGroupNode>();
    std::map<std::string, std::shared_ptr<app::KXGroupNode>> stores;
    for (const auto& area : model.areas) {
        auto node = std::make_shared<app::KXGroupNode>();
        node->groupId = std::stoll(area.id);
        node->groupName = QString::fromStdString(area.name);
        node->groupParentId = std::stoll(area.parent_id);
        root->groupArray.append(node);
    }
    for (const auto& store : model.stores) {
        auto node = std::make_shared<app::KXGroupNode>();
        node->groupId = std::stoll(store.id);
        node->groupName = QString::fromStdString(store.name);
        node->groupParentId = std::stoll(store.area_id);
        node->groupType = 1;
        stores[store.id] = node;
        root->groupArray.append(node);
    }
    QList<std::shared_ptr<app::KXDeviceInfo>> all;
    for (const auto& camera : model.cameras) {
        stores.at(camera.store_id)->devicesArray << QString::number(camera.id);
        app::KXDeviceInfo base;
        base.deviceId = camera.id;
        base.name = QString::fromStdString(camera.name);
        base.sn = QString::fromStdString(camera.serial);
        all.append(app::deviceRecordsForChannels(base, QString::fromStdString(camera.channels)));
    }
    root->setAllDevices(all);
    return root;
}

}  // namespace kx::bench
