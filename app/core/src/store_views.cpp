#include "core/store_views.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>
#include <algorithm>
#include <limits>

#include "core/pinyin.h"
#include "core/store_order.h"
#include "platform/dispatch.h"

namespace kx::app {

KXStoreViewsInput KXStoreViewsInput::snapshot(const KXGroupNode& root) {
    KXStoreViewsInput input;
    input.stores.reserve(std::size_t(root.groupArray.size()));
    for (const auto& node : root.groupArray)
        if (node->groupType == 1)
            input.stores.push_back(
                {node, node->groupName, node->devicesArray, node->storeDevicesArray});
    input.devices.reserve(std::size_t(root.allDevicesArray.size()));
    for (const auto& device : root.allDevicesArray)
        input.devices.push_back({device->deviceId, device});
    input.sectionKeys = KXGroupNode::sectionKeys();
    return input;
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
// position, and for every position the next one with the same id, so an id's records come out
// in the order of the device list with one probe.
class KXDeviceIdIndex {
public:
    explicit KXDeviceIdIndex(const std::vector<KXStoreViewsInput::Device>& devices)
        : next_(devices.size(), -1) {
        std::size_t capacity = 16;
        int bits = 4;
        for (; capacity < devices.size() * 2; capacity *= 2) ++bits;
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        shift_ = 64 - bits;
        for (std::size_t i = 0; i < devices.size(); ++i) {
            Slot& slot = slots_[find(devices[i].deviceId)];
            if (slot.first < 0) {
                slot.id = devices[i].deviceId;
                slot.first = int(i);
            } else {
                next_[std::size_t(slot.last)] = int(i);
            }
            slot.last = int(i);
        }
    }
    // The first position with `id`, or -1.
    int first(qint64 id) const { return slots_[find(id)].first; }
    // The next position with the same id as `position`, or -1.
    int next(int position) const { return next_[std::size_t(position)]; }

private:
    struct Slot {
        qint64 id = 0;
        int first = -1;
        int last = -1;
    };
    std::size_t find(qint64 id) const {
        // Fibonacci hashing: the product's high bits spread neighbouring ids over the table.
        std::size_t at = std::size_t((quint64(id) * 0x9E3779B97F4A7C15ull) >> shift_);
        while (slots_[at].first >= 0 && slots_[at].id != id) at = (at + 1) & mask_;
        return at;
    }
    std::vector<Slot> slots_;
    std::vector<int> next_;
    std::size_t mask_ = 0;
    int shift_ = 60;
};

// Every store's device records: for each listed id in order, every record with that id in the
// order of the device list.
std::vector<std::optional<QList<std::shared_ptr<KXDeviceInfo>>>> devicesOfStores(
    const KXStoreViewsInput& input) {
    const KXDeviceIdIndex index(input.devices);
    std::vector<std::optional<QList<std::shared_ptr<KXDeviceInfo>>>> devices(input.stores.size());
    std::vector<int> records;
    for (std::size_t s = 0; s < input.stores.size(); ++s) {
        records.clear();
        for (const QString& text : input.stores[s].deviceIds) {
            const std::optional<qint64> id = storeDeviceIdFromText(text);
            if (!id) continue;
            for (int at = index.first(*id); at >= 0; at = index.next(at)) records.push_back(at);
        }
        const auto& current = input.stores[s].currentDevices;
        bool same = current.size() == int(records.size());
        for (std::size_t r = 0; same && r < records.size(); ++r)
            same = current.at(int(r)) == input.devices[std::size_t(records[r])].record;
        if (same) continue;
        QList<std::shared_ptr<KXDeviceInfo>> list;
        list.reserve(int(records.size()));
        for (const int r : records) list.append(input.devices[std::size_t(r)].record);
        devices[s] = std::move(list);
    }
    return devices;
}

std::vector<int> storeOrder(const KXStoreViewsInput& input) {
    std::vector<QString> names;
    names.reserve(input.stores.size());
    for (const auto& store : input.stores) names.push_back(store.name);
    return positionsInStoreOrder(storeNameKeys(names));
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
    const KXPinyin pinyin;
    for (const int store : order) {
        const QString& name = input.stores[std::size_t(store)].name;
        // A key's first unit finds the single-character section keys without making the key.
        const QChar first = pinyin.firstUnitOfKey(name);
        if (!name.isEmpty()) {
            const auto found = singleKeysByChar.constFind(first);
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
    views.devices = devicesOfStores(input);
    views.order = storeOrder(input);
    if (withSections) views.sections = sectionsOf(input, views.order);
    return views;
}

namespace {

// Each store's device records, as the views found them (a store changed meanwhile keeps what it
// had when the input was taken).
void applyStoreDevices(const KXStoreViewsInput& input, const KXStoreViews& views) {
    for (std::size_t s = 0; s < input.stores.size(); ++s) {
        const auto& store = input.stores[s];
        if (views.devices[s])
            store.node->storeDevicesArray = *views.devices[s];
        else if (store.node->storeDevicesArray != store.currentDevices)  // changed meanwhile
            store.node->storeDevicesArray = store.currentDevices;
    }
}

}  // namespace

QList<std::shared_ptr<KXGroupNode>> applyStoresList(const KXStoreViewsInput& input,
                                                    const KXStoreViews& views) {
    applyStoreDevices(input, views);
    QList<std::shared_ptr<KXGroupNode>> stores;
    stores.reserve(int(views.order.size()));
    for (const int s : views.order) stores.append(input.stores[std::size_t(s)].node);
    return stores;
}

QList<QList<std::shared_ptr<KXGroupNode>>> applySectionArray(const KXStoreViewsInput& input,
                                                             const KXStoreViews& views) {
    applyStoreDevices(input, views);  // the sorted list itself is not needed here
    QList<QList<std::shared_ptr<KXGroupNode>>> sections;
    sections.reserve(int(views.sections.size()));
    for (const auto& section : views.sections) {
        QList<std::shared_ptr<KXGroupNode>> nodes;
        nodes.reserve(int(section.stores.size()));
        for (const int s : section.stores) {
            const auto& node = input.stores[std::size_t(s)].node;
            node->firstLetter = section.key;
            nodes.append(node);
        }
        sections.append(nodes);
    }
    return sections;
}

void requestSectionArray(
    std::shared_ptr<KXGroupNode> root, QObject* owner,
    std::function<void(const QList<QList<std::shared_ptr<KXGroupNode>>>&)> done) {
    auto input = std::make_shared<const KXStoreViewsInput>(KXStoreViewsInput::snapshot(*root));
    root.reset();  // the snapshot holds what the work needs
    QPointer<QObject> guard(owner);
    const bool owned = owner != nullptr;
    platform::dispatchToGlobal([input, guard, owned, done = std::move(done)]() mutable {
        auto views = std::make_shared<const KXStoreViews>(computeStoreViews(*input, true));
        // The owner is looked at on the main thread only, where it is destroyed.
        platform::dispatchToMain(QCoreApplication::instance(),
                                 [input, views, guard, owned, done = std::move(done)] {
                                     if (owned && !guard) return;
                                     const auto sections = applySectionArray(*input, *views);
                                     if (done) done(sections);
                                 });
    });
}

}  // namespace kx::app
