#pragma once
// The store views of a tree root (the sorted stores with their devices, and the A-Z sections),
// computed in three steps so that the long part can run off the main thread:
//   1. KXStoreViewsInput::of() (for a call on the main thread) or KXStoreViewsSnapshot (for
//      work elsewhere): what the views read from the tree, taken on the main thread;
//   2. computeStoreViews(): anywhere, touching nothing but the input;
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

// What the views read from a tree, by address: nothing is copied, so building it touches each
// node once and counts no references (on a large tree each of those is a cache miss). Valid
// while the lists it points into are left alone, that is, within one call on the main thread.
struct KXStoreViewsInput {
    struct Store {
        const std::shared_ptr<KXGroupNode>* holder = nullptr;  // where the node is held
        KXGroupNode* node = nullptr;
        const QString* name = nullptr;
        const QStringList* deviceIds = nullptr;
        const QList<std::shared_ptr<KXDeviceInfo>>* currentDevices = nullptr;
    };
    struct Device {
        qint64 deviceId = 0;
        const KXDeviceInfo* record = nullptr;
    };
    std::vector<Store> stores;    // the stores of `groupArray`, in its order
    std::vector<Device> devices;  // `allDevicesArray`, in its order
    const QList<std::shared_ptr<KXDeviceInfo>>* deviceRecords = nullptr;  // the same, shared
    QStringList sectionKeys;  // KXGroupNode::sectionKeys()

    static KXStoreViewsInput of(const KXGroupNode& root);
};

// The same input over copies of what it reads (shared, so still cheap), for work on another
// thread while the main thread may change the tree. Neither copied nor moved: the input points
// into it.
class KXStoreViewsSnapshot {
public:
    explicit KXStoreViewsSnapshot(const KXGroupNode& root);
    KXStoreViewsSnapshot(const KXStoreViewsSnapshot&) = delete;
    KXStoreViewsSnapshot& operator=(const KXStoreViewsSnapshot&) = delete;
    const KXStoreViewsInput& input() const { return input_; }

private:
    struct Copy {
        std::shared_ptr<KXGroupNode> node;
        QString name;
        QStringList deviceIds;
        QList<std::shared_ptr<KXDeviceInfo>> currentDevices;
    };
    std::vector<Copy> copies_;
    QList<std::shared_ptr<KXDeviceInfo>> records_;
    KXStoreViewsInput input_;
};

struct KXStoreViews {
    std::vector<int> order;  // indexes into the input's stores, in the store order
    // Every input store's device records as positions in the device list: store s has
    // devicePositions[deviceStart[s] .. deviceStart[s + 1]). A store whose records are the ones
    // it already holds has none there and `devicesChanged[s]` false (a tree shown again
    // allocates and frees no lists).
    std::vector<int> devicePositions;
    std::vector<int> deviceStart;
    std::vector<char> devicesChanged;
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
