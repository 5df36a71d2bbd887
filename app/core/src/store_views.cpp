#include "core/store_views.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/pinyin.h"
#include "core/store_order.h"
#include "platform/dispatch.h"

namespace kx::app {

namespace {

// Asks for the memory at `address` ahead of its use, so that a loop over nodes scattered in the
// heap waits for several of them at once instead of one after the other.
inline void prefetchStoreViews(const void* address) {
    __builtin_prefetch(address);
}

// The block an implicitly shared Qt value (a QString, a QList) points to, read from the value
// itself without touching the block: where to prefetch it.
template <typename Shared>
const void* sharedBlockOfStoreViews(const Shared& value) {
    static_assert(sizeof(Shared) == sizeof(void*), "one pointer to its shared block");
    const void* block = nullptr;
    std::memcpy(&block, static_cast<const void*>(&value), sizeof block);
    return block;
}

}  // namespace

KXStoreViewsInput KXStoreViewsInput::of(const KXGroupNode& root) {
    KXStoreViewsInput input;
    // Each node and record lies two pointers deep (the list's own node, then the object): both
    // asked for some entries ahead, so the reads of many overlap.
    constexpr int ahead = 8;
    const auto& nodes = root.groupArray;
    input.stores.reserve(std::size_t(nodes.size()));
    for (int i = 0; i < nodes.size(); ++i) {
        if (i + 2 * ahead < nodes.size()) prefetchStoreViews(&nodes.at(i + 2 * ahead));
        if (i + ahead < nodes.size() && nodes.at(i + ahead))
            prefetchStoreViews(&nodes.at(i + ahead)->groupType);
        const auto& holder = nodes.at(i);
        KXGroupNode* node = holder.get();
        if (node && node->groupType == 1)
            input.stores.push_back(
                {&holder, node, &node->groupName, &node->devicesArray, &node->storeDevicesArray});
    }
    const auto& records = root.allDevicesArray;
    input.deviceRecords = &records;
    input.devices.reserve(std::size_t(records.size()));
    for (int i = 0; i < records.size(); ++i) {
        if (i + 2 * ahead < records.size()) prefetchStoreViews(&records.at(i + 2 * ahead));
        if (i + ahead < records.size()) prefetchStoreViews(&records.at(i + ahead)->deviceId);
        const KXDeviceInfo* record = records.at(i).get();
        input.devices.push_back({record->deviceId, record});
    }
    input.sectionKeys = KXGroupNode::sectionKeys();
    return input;
}

KXStoreViewsSnapshot::KXStoreViewsSnapshot(const KXGroupNode& root)
    : records_(root.allDevicesArray) {
    copies_.reserve(std::size_t(root.groupArray.size()));
    for (const auto& node : root.groupArray)
        if (node && node->groupType == 1)
            copies_.push_back({node, node->groupName, node->devicesArray, node->storeDevicesArray});
    input_.stores.reserve(copies_.size());
    for (const Copy& copy : copies_)
        input_.stores.push_back(
            {&copy.node, copy.node.get(), &copy.name, &copy.deviceIds, &copy.currentDevices});
    input_.deviceRecords = &records_;
    input_.devices.reserve(std::size_t(records_.size()));
    for (const auto& device : records_) input_.devices.push_back({device->deviceId, device.get()});
    input_.sectionKeys = KXGroupNode::sectionKeys();
}

std::optional<qint64> storeDeviceIdFromText(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && text.at(i).isSpace()) ++i;
    bool negative = false;
    if (i < n && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-')))
        negative = text.at(i++) == QLatin1Char('-');
    if (i == n) return std::nullopt;
    quint64 value = 0;
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    for (; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9') return std::nullopt;
        const quint64 digit = quint64(c - u'0');
        if (value > (limit - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (negative) return value == limit ? std::numeric_limits<qint64>::min() : -qint64(value);
    return qint64(value);
}

namespace {

// The device list's positions by device id: an open-addressed table of each id's first
// position (four bytes a slot, so that the table of a large company stays small; the id is read
// back from the device list), and for every position the next one with the same id, so an id's
// records come out in the order of the device list with one probe. A probe touches one slot and
// the device entry it leads to; the caller may ask for both ahead of time.
class KXDeviceIdIndex {
public:
    explicit KXDeviceIdIndex(const std::vector<KXStoreViewsInput::Device>& devices)
        : devices_(devices), next_(devices.size(), -1) {
        std::size_t capacity = 16;
        int bits = 4;
        for (; capacity < devices.size() * 2; capacity *= 2) ++bits;
        slots_.assign(capacity, -1);
        mask_ = capacity - 1;
        shift_ = 64 - bits;
        // From the back, so that each id's chain runs in the order of the device list.
        constexpr std::size_t ahead = 16;
        for (std::size_t i = devices.size(); i-- > 0;) {
            if (i >= ahead) prefetch(devices[i - ahead].deviceId);
            int& slot = slots_[find(devices[i].deviceId)];
            next_[i] = slot;
            slot = int(i);
        }
    }
    void prefetch(qint64 id) const { prefetchStoreViews(&slots_[home(id)]); }
    // Once the slot is in the cache: asks for the device entry it leads to, where the probe
    // reads the id back, without waiting for it (usually the id's own entry: the table is at
    // most half full).
    void prefetchEntry(qint64 id) const {
        const int slot = slots_[home(id)];
        if (slot >= 0) prefetchStoreViews(&devices_[std::size_t(slot)]);
    }
    // The first position with `id`, or -1.
    int first(qint64 id) const { return slots_[find(id)]; }
    // The next position with the same id as `position`, or -1.
    int next(int position) const { return next_[std::size_t(position)]; }

private:
    std::size_t home(qint64 id) const {
        // Fibonacci hashing: the product's high bits spread neighbouring ids over the table.
        return std::size_t((quint64(id) * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    std::size_t find(qint64 id) const {
        std::size_t at = home(id);
        while (slots_[at] >= 0 && devices_[std::size_t(slots_[at])].deviceId != id)
            at = (at + 1) & mask_;
        return at;
    }
    const std::vector<KXStoreViewsInput::Device>& devices_;
    std::vector<int> slots_;
    std::vector<int> next_;
    std::size_t mask_ = 0;
    int shift_ = 60;
};

// What the stores list and hold, read from the nodes into flat arrays: the ids each lists (a
// text that is no id left out) and the records it holds now.
struct KXStoreDeviceLists {
    std::vector<qint64> ids;
    std::vector<int> idStart;  // store s: ids[idStart[s] .. idStart[s + 1])
    std::vector<const KXDeviceInfo*> current;
    std::vector<int> currentStart;  // store s: current[currentStart[s] .. currentStart[s + 1])
};

// Each store's lists lie in the heap three pointers deep (node, list block, each text's block):
// a pipeline asks for each level some stores ahead, so the reads of many stores overlap.
KXStoreDeviceLists deviceListsOf(const KXStoreViewsInput& input) {
    const auto& stores = input.stores;
    const std::size_t count = stores.size();
    KXStoreDeviceLists lists;
    lists.ids.reserve(input.devices.size() + count);
    lists.idStart.resize(count + 1);
    lists.current.reserve(input.devices.size() + count);
    lists.currentStart.resize(count + 1);
    constexpr std::size_t ahead = 16;
    for (std::size_t s = 0; s < count; ++s) {
        if (s + 3 * ahead < count) {
            prefetchStoreViews(stores[s + 3 * ahead].deviceIds);
            prefetchStoreViews(stores[s + 3 * ahead].currentDevices);
        }
        if (s + 2 * ahead < count) {
            prefetchStoreViews(sharedBlockOfStoreViews(*stores[s + 2 * ahead].deviceIds));
            prefetchStoreViews(sharedBlockOfStoreViews(*stores[s + 2 * ahead].currentDevices));
        }
        if (s + ahead < count) {
            for (const QString& text : *stores[s + ahead].deviceIds)
                prefetchStoreViews(sharedBlockOfStoreViews(text));
            for (const auto& record : *stores[s + ahead].currentDevices)
                prefetchStoreViews(&record);
        }
        lists.idStart[s] = int(lists.ids.size());
        for (const QString& text : *stores[s].deviceIds)
            if (const std::optional<qint64> id = storeDeviceIdFromText(text))
                lists.ids.push_back(*id);
        lists.currentStart[s] = int(lists.current.size());
        for (const auto& record : *stores[s].currentDevices) lists.current.push_back(record.get());
    }
    lists.idStart[count] = int(lists.ids.size());
    lists.currentStart[count] = int(lists.current.size());
    return lists;
}

// Every store's device records: for each listed id in order, every record with that id in the
// order of the device list. Only the stores whose records differ from what they hold keep
// their positions.
void devicesOfStores(const KXStoreViewsInput& input, KXStoreViews& views) {
    const std::size_t count = input.stores.size();
    const KXStoreDeviceLists lists = deviceListsOf(input);
    const KXDeviceIdIndex index(input.devices);
    // Each listed id's first position and record: the table's slots asked for some ids ahead,
    // the entries of the device list they lead to (where the probe reads the id back) a few
    // ids later, neither stage waiting for memory: on a large company each is a miss.
    std::vector<int> firsts(lists.ids.size());
    std::vector<const KXDeviceInfo*> firstRecords(lists.ids.size());
    const std::size_t idCount = lists.ids.size();
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < idCount; ++i) {
        if (i + 2 * ahead < idCount) index.prefetch(lists.ids[i + 2 * ahead]);
        if (i + ahead < idCount) index.prefetchEntry(lists.ids[i + ahead]);
        const int first = index.first(lists.ids[i]);
        firsts[i] = first;
        firstRecords[i] = first >= 0 ? input.devices[std::size_t(first)].record : nullptr;
    }
    views.deviceStart.assign(count + 1, 0);
    views.devicesChanged.assign(count, 0);
    views.devicePositions.clear();
    views.devicePositions.reserve(idCount);
    for (std::size_t s = 0; s < count; ++s) {
        const std::size_t begin = views.devicePositions.size();
        views.deviceStart[s] = int(begin);
        // Compared with the records the store holds on the way: a recorder's channel records
        // follow its first one in the device list, so they are near.
        auto current = std::size_t(lists.currentStart[s]);
        const auto currentEnd = std::size_t(lists.currentStart[s + 1]);
        bool same = true;
        for (int i = lists.idStart[s]; i < lists.idStart[s + 1]; ++i) {
            const KXDeviceInfo* record = firstRecords[std::size_t(i)];
            for (int at = firsts[std::size_t(i)]; at >= 0; at = index.next(at)) {
                if (at != firsts[std::size_t(i)]) record = input.devices[std::size_t(at)].record;
                views.devicePositions.push_back(at);
                same = same && current < currentEnd && lists.current[current++] == record;
            }
        }
        if (same && current == currentEnd)
            views.devicePositions.resize(begin);
        else
            views.devicesChanged[s] = 1;
    }
    views.deviceStart[count] = int(views.devicePositions.size());
}

std::vector<int> storeOrder(const KXStoreViewsInput& input) {
    std::vector<const QString*> names;
    names.reserve(input.stores.size());
    for (const auto& store : input.stores) names.push_back(store.name);
    return positionsInStoreOrder(names);
}

// The sections: a store stands under every key whose lower or upper case begins its pinyin
// key. Each store's pinyin key is made once; single-character keys (all of the A-Z lists) are
// found by the key's first character, longer ones by trying each.
std::vector<KXStoreViews::Section> sectionsOf(const KXStoreViewsInput& input,
                                              const std::vector<int>& order) {
    const QStringList& keys = input.sectionKeys;
    std::vector<std::vector<int>> members(std::size_t(keys.size()));
    QHash<QChar, std::vector<int>> singleKeysByChar;
    std::vector<int> longerKeys;
    for (int k = 0; k < keys.size(); ++k) {
        const QString& key = keys.at(k);
        if (key.size() == 1 && key.toLower().size() == 1 && key.toUpper().size() == 1) {
            for (const QChar c : {key.toLower().at(0), key.toUpper().at(0)}) {
                auto& list = singleKeysByChar[c];
                if (list.empty() || list.back() != k) list.push_back(k);
            }
        } else {
            longerKeys.push_back(k);
        }
    }
    // The first units of the pinyin keys, in the order of the input (the names' texts lie in
    // the heap in about that order), then the stores put in their sections in the store order.
    const KXPinyin pinyin;
    std::vector<QChar> firstUnits(input.stores.size());
    for (std::size_t s = 0; s < input.stores.size(); ++s)
        firstUnits[s] = pinyin.firstUnitOfKey(*input.stores[s].name);
    for (const int store : order) {
        const QString& name = *input.stores[std::size_t(store)].name;
        // A key's first unit finds the single-character section keys without making the key.
        if (!name.isEmpty()) {
            const auto found = singleKeysByChar.constFind(firstUnits[std::size_t(store)]);
            if (found != singleKeysByChar.constEnd())
                for (const int k : *found) members[std::size_t(k)].push_back(store);
        }
        if (longerKeys.empty()) continue;
        const QString key = pinyin.convertHanziToEnString(name);
        for (const int k : longerKeys) {
            const QString& sectionKey = keys.at(k);
            if (key.startsWith(sectionKey.toLower()) || key.startsWith(sectionKey.toUpper()))
                members[std::size_t(k)].push_back(store);
        }
    }
    std::vector<KXStoreViews::Section> sections;
    for (int k = 0; k < keys.size(); ++k)
        if (!members[std::size_t(k)].empty())
            sections.push_back({keys.at(k).toUpper(), std::move(members[std::size_t(k)])});
    return sections;
}

}  // namespace

KXStoreViews computeStoreViews(const KXStoreViewsInput& input, bool withSections) {
    KXStoreViews views;
    devicesOfStores(input, views);
    views.order = storeOrder(input);
    if (withSections) views.sections = sectionsOf(input, views.order);
    return views;
}

namespace {

// Each store's device records, as the views found them (a store changed meanwhile keeps what it
// had when the input was taken).
void applyStoreDevices(const KXStoreViewsInput& input, const KXStoreViews& views) {
    const std::size_t count = input.stores.size();
    constexpr std::size_t ahead = 8;
    for (std::size_t s = 0; s < count; ++s) {
        // Only a store whose list is replaced is read (in the tree itself its list is where the
        // input points).
        if (s + ahead < count) {
            const auto& later = input.stores[s + ahead];
            if (views.devicesChanged[s + ahead] ||
                &later.node->storeDevicesArray != later.currentDevices)
                prefetchStoreViews(&later.node->storeDevicesArray);
        }
        const auto& store = input.stores[s];
        if (views.devicesChanged[s]) {
            const int begin = views.deviceStart[s], end = views.deviceStart[s + 1];
            QList<std::shared_ptr<KXDeviceInfo>> list;
            list.reserve(end - begin);
            for (int r = begin; r < end; ++r)
                list.append(input.deviceRecords->at(views.devicePositions[std::size_t(r)]));
            store.node->storeDevicesArray = std::move(list);
        } else if (&store.node->storeDevicesArray != store.currentDevices &&
                   store.node->storeDevicesArray != *store.currentDevices) {  // changed meanwhile
            store.node->storeDevicesArray = *store.currentDevices;
        }
    }
}

// A reference to each store's node, counted in the order of the input: the nodes lie in the heap
// in about that order, so the counts (each in the node's block) are read one after the other
// and asked for ahead, where counting them in the store order would reach all over the heap.
std::vector<std::shared_ptr<KXGroupNode>> referencesOf(const KXStoreViewsInput& input) {
    const std::size_t count = input.stores.size();
    std::vector<std::shared_ptr<KXGroupNode>> references;
    references.reserve(count);
    constexpr std::size_t ahead = 8;
    for (std::size_t s = 0; s < count; ++s) {
        if (s + 2 * ahead < count) prefetchStoreViews(input.stores[s + 2 * ahead].holder);
        if (s + ahead < count) {
            // The block of a node made with make_shared lies just before the node.
            const auto node =
                reinterpret_cast<std::uintptr_t>(input.stores[s + ahead].holder->get());
            prefetchStoreViews(reinterpret_cast<const void*>(node - 16));
        }
        references.push_back(*input.stores[s].holder);
    }
    return references;
}

// The nodes of `positions` in that order, each reference taken over from `references` (a
// position listed a second time counts another).
QList<std::shared_ptr<KXGroupNode>> nodesAt(std::vector<std::shared_ptr<KXGroupNode>>& references,
                                            const std::vector<int>& positions) {
    QList<std::shared_ptr<KXGroupNode>> nodes;
    nodes.reserve(int(positions.size()));
    for (const int position : positions) {
        std::shared_ptr<KXGroupNode>& reference = references[std::size_t(position)];
        nodes.append(reference ? nullptr : reference);
        if (reference) nodes.last().swap(reference);
    }
    return nodes;
}

}  // namespace

QList<std::shared_ptr<KXGroupNode>> applyStoresList(const KXStoreViewsInput& input,
                                                    const KXStoreViews& views) {
    applyStoreDevices(input, views);
    auto references = referencesOf(input);
    return nodesAt(references, views.order);
}

QList<QList<std::shared_ptr<KXGroupNode>>> applySectionArray(const KXStoreViewsInput& input,
                                                             const KXStoreViews& views) {
    applyStoreDevices(input, views);  // the sorted list itself is not needed here
    QList<QList<std::shared_ptr<KXGroupNode>>> sections;
    sections.reserve(int(views.sections.size()));
    auto references = referencesOf(input);
    // Each listed store's key (the last section that lists it), set in the order of the input,
    // where the nodes lie one after the other.
    const std::size_t count = input.stores.size();
    std::vector<int> sectionOf(count, -1);
    for (std::size_t k = 0; k < views.sections.size(); ++k) {
        for (const int s : views.sections[k].stores) sectionOf[std::size_t(s)] = int(k);
        sections.append(nodesAt(references, views.sections[k].stores));
    }
    constexpr std::size_t ahead = 8;
    for (std::size_t s = 0; s < count; ++s) {
        if (s + ahead < count) prefetchStoreViews(&input.stores[s + ahead].node->firstLetter);
        if (sectionOf[s] < 0) continue;
        // A store shown again holds its key already: left as it is, nothing is counted.
        const QString& key = views.sections[std::size_t(sectionOf[s])].key;
        QString& letter = input.stores[s].node->firstLetter;
        if (!letter.isSharedWith(key)) letter = key;
    }
    return sections;
}

void requestSectionArray(
    std::shared_ptr<KXGroupNode> root, QObject* owner,
    std::function<void(const QList<QList<std::shared_ptr<KXGroupNode>>>&)> done) {
    auto snapshot = std::make_shared<const KXStoreViewsSnapshot>(*root);
    root.reset();  // the snapshot holds what the work needs
    QPointer<QObject> guard(owner);
    const bool owned = owner != nullptr;
    platform::dispatchToGlobal([snapshot, guard, owned, done = std::move(done)]() mutable {
        auto views =
            std::make_shared<const KXStoreViews>(computeStoreViews(snapshot->input(), true));
        // The owner is looked at on the main thread only, where it is destroyed.
        platform::dispatchToMain(
            QCoreApplication::instance(), [snapshot, views, guard, owned, done = std::move(done)] {
                if (owned && !guard) return;
                const auto sections = applySectionArray(snapshot->input(), *views);
                if (done) done(sections);
            });
    });
}

}  // namespace kx::app
