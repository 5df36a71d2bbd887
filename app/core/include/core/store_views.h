#pragma once
// The store views of a tree root (the sorted stores with their devices, and the A-Z sections),
// computed in three steps so that the long part can run off the main thread:
//   1. snapshot(): on the main thread, what the views read from the tree (cheap: shared copies);
//   2. computeStoreViews(): anywhere, touching nothing but the snapshot;
//   3. apply...(): on the main thread, the side effects on the nodes in one go.
// Device ids are joined through an index and every name's sort key is made once, so the work
// grows with the size of the tree, not with stores x devices or comparisons x names.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/group_node.h"

class QObject;

namespace kx::app {

struct KXStoreViewsInput {
    struct Store {
        std::shared_ptr<KXGroupNode> node;
        QString name;
        QStringList deviceIds;
        QList<std::shared_ptr<KXDeviceInfo>> currentDevices;  // its `storeDevicesArray`
    };
    struct Device {
        qint64 deviceId = 0;
        std::shared_ptr<KXDeviceInfo> record;
    };
    std::vector<Store> stores;    // the stores of `groupArray`, in its order
    std::vector<Device> devices;  // `allDevicesArray`, in its order
    QStringList sectionKeys;      // KXGroupNode::sectionKeys()

    static KXStoreViewsInput snapshot(const KXGroupNode& root);
};

struct KXStoreViews {
    std::vector<int> order;  // indexes into the input's stores, in the store order
    // Per input store: its device records, or nothing when they are the ones it already holds
    // (a tree shown again allocates and frees no lists).
    std::vector<std::optional<QList<std::shared_ptr<KXDeviceInfo>>>> devices;
    struct Section {
        QString key;  // upper case
        std::vector<int> stores;
    };
    std::vector<Section> sections;  // non-empty ones, in key order; only when asked for
};

// The device id a store lists, read as a whole decimal integer (leading white space and a sign
// allowed); anything else ("12abc", "", "1e3", beyond 64 bits) is no id and matches no device.
std::optional<qint64> storeDeviceIdFromText(const QString& text);

KXStoreViews computeStoreViews(const KXStoreViewsInput& input, bool withSections);

// Gives each store its device records; returns the stores in the store order.
QList<std::shared_ptr<KXGroupNode>> applyStoresList(const KXStoreViewsInput& input,
                                                    const KXStoreViews& views);
// As applyStoresList, then sets each listed store's `firstLetter`; returns the sections.
QList<QList<std::shared_ptr<KXGroupNode>>> applySectionArray(const KXStoreViewsInput& input,
                                                             const KXStoreViews& views);

// `root`'s sections computed on a thread of the global pool; `done` gets them on the main
// thread, where the stores' device lists and section keys are set in the same step, unless
// `owner` (when given) is gone by then. Call on the main thread.
void requestSectionArray(
    std::shared_ptr<KXGroupNode> root, QObject* owner,
    std::function<void(const QList<QList<std::shared_ptr<KXGroupNode>>>&)> done);

}  // namespace kx::app
