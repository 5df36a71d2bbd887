#include "core/group_node.h"

#include <vector>

#include "core/pinyin.h"
#include "core/store_order.h"

namespace kx::app {

QList<std::shared_ptr<KXGroupNode>> KXGroupNode::storesList() const {
    std::vector<std::shared_ptr<KXGroupNode>> stores;
    for (const auto& node : groupArray) {
        if (node->groupType != 1) continue;
        stores.push_back(node);
        QList<std::shared_ptr<KXDeviceInfo>> devices;
        for (const QString& id : node->devicesArray) {
            const qint64 deviceId = id.toLongLong();
            for (const auto& device : allDevicesArray)
                if (device->deviceId == deviceId) devices.append(device);
        }
        node->storeDevicesArray = devices;
    }
    mergeSort<std::shared_ptr<KXGroupNode>>(
        stores, [](const std::shared_ptr<KXGroupNode>& a, const std::shared_ptr<KXGroupNode>& b) {
            return compareStoreNames(a->groupName, b->groupName);
        });
    return QList<std::shared_ptr<KXGroupNode>>(stores.begin(), stores.end());
}

QStringList KXGroupNode::sectionKeys() {
    QStringList keys;
    for (char c = 'A'; c <= 'Z'; ++c) keys << QString(QLatin1Char(c));
    keys << QStringLiteral("#");
    for (char c = '0'; c <= '9'; ++c) keys << QString(QLatin1Char(c));
    return keys;
}

QList<QList<std::shared_ptr<KXGroupNode>>> KXGroupNode::sectionArray() const {
    const auto stores = storesList();
    QList<QList<std::shared_ptr<KXGroupNode>>> sections;
    for (const QString& key : sectionKeys()) {
        const QString lower = key.toLower();
        const QString upper = key.toUpper();
        QList<std::shared_ptr<KXGroupNode>> section;
        for (const auto& store : stores) {
            const QString pinyin = KXPinyin().convertHanziToEnString(store->groupName);
            if (pinyin.startsWith(lower) || pinyin.startsWith(upper)) {
                store->firstLetter = upper;
                section.append(store);
            }
        }
        if (!section.isEmpty()) sections.append(section);
    }
    return sections;
}

}  // namespace kx::app
