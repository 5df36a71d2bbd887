#pragma once
// Small store trees for the store screens' tests: regions and stores put into a root's flat
// list in the order given, devices attached by id.
#include <QList>
#include <QString>
#include <memory>

#include "core/group_node.h"

namespace kx::test {

using Node = std::shared_ptr<kx::app::KXGroupNode>;

inline Node region(qint64 id, const QString& name, qint64 parent) {
    auto node = std::make_shared<kx::app::KXGroupNode>();
    node->groupId = id;
    node->groupName = name;
    node->groupParentId = parent;
    node->groupType = 0;
    return node;
}

inline Node store(qint64 id, const QString& name, qint64 parent, int devices = 0, int online = 0) {
    auto node = region(id, name, parent);
    node->groupType = 1;
    for (int i = 0; i < devices; ++i) {
        auto device = std::make_shared<kx::app::KXDeviceInfo>();
        device->deviceId = id * 100 + i;
        device->name = QStringLiteral("cam%1").arg(i);
        device->isOnline = i < online;
        node->devicesArray << QString::number(device->deviceId);
        node->storeDevicesArray << device;
    }
    return node;
}

// A root over `nodes`, with every store's devices as the root's device list.
inline Node treeOf(const QList<Node>& nodes) {
    auto root = std::make_shared<kx::app::KXGroupNode>();
    root->groupArray = nodes;
    QList<std::shared_ptr<kx::app::KXDeviceInfo>> devices;
    for (const auto& node : nodes) devices += node->storeDevicesArray;
    root->setAllDevices(devices);
    return root;
}

// The demonstration tree: 华东区 > 上海 > 浦东, a row of seven cities under 江苏, stores at every
// depth and at the top, names beginning with Chinese, Latin letters, digits and punctuation.
struct SampleTree {
    Node east = region(1, QStringLiteral("华东区"), 0);
    Node shanghai = region(2, QStringLiteral("上海"), 1);
    Node pudong = region(3, QStringLiteral("浦东"), 2);
    Node jiangsu = region(4, QStringLiteral("江苏"), 1);
    Node empty = region(5, QStringLiteral("西北区"), 0);
    QList<Node> cities;
    Node nanjingRoad = store(11, QStringLiteral("南京路店"), 2, 2, 1);
    Node lujiazui = store(12, QStringLiteral("陆家嘴店"), 3, 7, 5);
    Node apple = store(13, QStringLiteral("apple mall"), 3);
    Node hq = store(14, QStringLiteral("总部店"), 0);
    Node seven = store(15, QStringLiteral("7号店"), 2);
    Node trial = store(16, QStringLiteral("(试营业)苏州店"), 40);
    Node bay = store(17, QStringLiteral("Bay View"), 0);
    Node root;

    SampleTree() {
        QList<Node> nodes{east, shanghai, pudong, jiangsu, empty};
        const QStringList names{"南京", "苏州", "无锡", "常州", "扬州", "镇江", "南通"};
        for (int i = 0; i < names.size(); ++i) {
            cities << region(40 + i, names.at(i), 4);
            nodes << cities.last();
        }
        nodes << nanjingRoad << lujiazui << apple << hq << seven << trial << bay;
        root = treeOf(nodes);
    }
};

}  // namespace kx::test
