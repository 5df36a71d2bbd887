#pragma once
// A node of the area and store tree. The session's root holds the whole tree flat
// (`groupArray`) and every device record (`allDevicesArray`); from them it builds the sorted
// stores with their devices (`storesList`) and the stores in alphabetical sections by the
// pinyin key of their names (`sectionArray`). Nodes are shared by reference.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "core/device_info.h"

namespace kx::app {

struct KXGroupNode {
    qint64 groupId = 0;
    QString groupName;
    QString groupComment;
    qint64 groupParentId = 0;
    QStringList devicesArray;  // on a store: the decimal ids of its devices
    QString powerValue;
    qint64 groupType = 0;  // 1 for a store
    QString shopIconStr;
    qint64 level = 0;
    QList<std::shared_ptr<KXGroupNode>> levelArray;
    QList<std::shared_ptr<KXGroupNode>> levelStoresArray;
    QList<std::shared_ptr<KXGroupNode>> groupArray;  // on the root: every node, in reply order
    std::weak_ptr<KXGroupNode> rootNode;             // a link, not an owner
    QString firstLetter;                             // on a store: its section key, upper case
    QList<std::shared_ptr<KXDeviceInfo>> storeDevicesArray;
    QList<std::shared_ptr<KXDeviceInfo>> allDevicesArray;  // on the root: every device record
    qint64 maxLevel = 0;
    bool isSelected = false;

    // On the root: every store of `groupArray` in the store order (a new list), each with its
    // `storeDevicesArray` rebuilt from `devicesArray` and `allDevicesArray` (an id that is not a
    // whole decimal integer matches no device). Grows with the tree's size: devices are found
    // through an index and each name's sort key is made once. For a large tree on the main
    // thread, requestSectionArray() (store_views.h) does the work on the global queue.
    // The listed nodes (here and in sectionArray()) are the tree's own shared nodes, each a
    // plain copy of the tree's reference: a node kept from a list keeps only itself.
    QList<std::shared_ptr<KXGroupNode>> storesList() const;
    // On the root: the non-empty sections of the sorted stores, by the keys of sectionKeys();
    // sets each listed store's `firstLetter` to its section's key.
    QList<QList<std::shared_ptr<KXGroupNode>>> sectionArray() const;
    void setAllDevices(const QList<std::shared_ptr<KXDeviceInfo>>& devices) {
        allDevicesArray = devices;
    }

    // The section keys of the A-Z lists: the collation's titles for Chinese and English ("A" to
    // "Z", then the catch-all "#"), followed by "0" to "9".
    static QStringList sectionKeys();
};

// What a store picker calls with the store the user tapped.
using KXStorePickedBlock = std::function<void(std::shared_ptr<KXGroupNode>)>;

}  // namespace kx::app

// Handed between screens as a property of the destination.
Q_DECLARE_METATYPE(std::shared_ptr<kx::app::KXGroupNode>)
Q_DECLARE_METATYPE(kx::app::KXStorePickedBlock)
