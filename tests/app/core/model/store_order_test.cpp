// The store order, the merge sort under it, the pinyin keys and the A-Z/"#"/0-9 sections.
#include "core/store_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "core/group_node.h"
#include "core/pinyin.h"

using namespace kx::app;

namespace {

std::shared_ptr<KXGroupNode> store(qint64 id, const QString& name, QStringList devices = {}) {
    auto node = std::make_shared<KXGroupNode>();
    node->groupId = id;
    node->groupName = name;
    node->groupType = 1;
    node->devicesArray = devices;
    return node;
}

QStringList namesOf(const QList<std::shared_ptr<KXGroupNode>>& nodes) {
    QStringList names;
    for (const auto& node : nodes) names << node->groupName;
    return names;
}

TEST(StoreOrder, ComparisonCases) {
    const struct {
        const char* a;
        const char* b;
        KXOrder order;
    } cases[] = {
        {"Zoo", "阿店", KXOrder::ascending},  // Latin before Chinese, whatever follows
        {"阿店", "Zoo", KXOrder::descending},
        {"上海", "乜店", KXOrder::ascending},      // GB18030 bytes, not the pinyin letter (s > m)
        {"北海店", "北京店", KXOrder::ascending},  // the whole names' bytes
        {"一号店", "阿店", KXOrder::ascending},    // U+4E00 is not Chinese at the first position
        {"一号店", "zoo", KXOrder::descending},    // ... and compares by code point with letters
        {"abC1", "ABc2", KXOrder::ascending},      // case never decides
        {"abc", "ABC", KXOrder::same},
        {"ab", "abc", KXOrder::same},  // a name that begins another
        {"", "abc", KXOrder::same},
        {"a中文", "apple", KXOrder::descending},  // Chinese at position 1
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareStoreNames(QString::fromUtf8(c.a), QString::fromUtf8(c.b)), c.order)
            << c.a << " vs " << c.b;
}

TEST(StoreOrder, MergeSortStaysAPermutationUnderAnyComparator) {
    std::mt19937 random(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<int> items(1 + random() % 60);
        std::iota(items.begin(), items.end(), 0);
        auto sorted = items;
        // An answer that is neither consistent nor transitive.
        mergeSort<int>(sorted,
                       [&](const int&, const int&) { return KXOrder(int(random() % 3) - 1); });
        auto check = sorted;
        std::sort(check.begin(), check.end());
        EXPECT_EQ(check, items);
    }
    // Stable for equal keys.
    std::vector<std::pair<int, int>> pairs{{1, 0}, {0, 1}, {1, 2}, {0, 3}, {1, 4}};
    mergeSort<std::pair<int, int>>(pairs, [](const auto& a, const auto& b) {
        return a.first < b.first   ? KXOrder::ascending
               : a.first > b.first ? KXOrder::descending
                                   : KXOrder::same;
    });
    EXPECT_EQ(pairs, (std::vector<std::pair<int, int>>{{0, 1}, {0, 3}, {1, 0}, {1, 2}, {1, 4}}));
}

TEST(Pinyin, KeysFromTheTable) {
    KXPinyin pinyin;
    const struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"apple", "apple"}, {"", ""},       {"中国", "z"}, {"北京店", "b"}, {"一", "y"},
        {"乜", "m"},        {"a中文", "a"}, {"ぁ店", "A"}, {"龥", "y"},     {"7-11", "7-11"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pinyin.convertHanziToEnString(QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.key))
            << c.name;
    EXPECT_EQ(pinyin_first_letter(u'Q'), QLatin1Char('Q'));
    EXPECT_EQ(pinyin_first_letter(0x4E00 - 1), QChar(char16_t(0xFF)));  // outside: the low byte
    // Only these letters occur in the table.
    for (char16_t c = 0x4E00; c <= 0x9FA5; ++c) {
        const char letter = pinyin_first_letter(c).toLatin1();
        ASSERT_TRUE(letter >= 'a' && letter <= 'z' && letter != 'i' && letter != 'u' &&
                    letter != 'v')
            << int(c);
    }
}

class StoreTree : public testing::Test {
protected:
    void SetUp() override {
        root = std::make_shared<KXGroupNode>();
        auto area = std::make_shared<KXGroupNode>();
        area->groupId = 1;
        area->groupName = QStringLiteral("华东区");
        area->groupType = 0;
        root->groupArray = {
            area,
            store(10, QStringLiteral("上海店"), {QStringLiteral("5")}),
            store(11, QStringLiteral("apple store"), {QStringLiteral("6"), QStringLiteral("99")}),
            store(12, QStringLiteral("一号店")),
            store(13, QStringLiteral("7-Eleven")),
            store(14, QStringLiteral("(临时)店")),
            store(15, QStringLiteral("北京店")),
            store(16, QStringLiteral("ぁ店")),
            store(17, QStringLiteral("Banana")),
            store(18, QStringLiteral("a中文")),
            store(19, QStringLiteral("#1店"))};
        QList<std::shared_ptr<KXDeviceInfo>> devices;
        for (qint64 id : {5, 6, 6, 7}) {
            auto device = std::make_shared<KXDeviceInfo>();
            device->deviceId = id;
            devices.append(device);
        }
        root->setAllDevices(devices);
    }
    std::shared_ptr<KXGroupNode> root;
};

TEST_F(StoreTree, StoresInTheStoreOrderWithTheirDevices) {
    const auto stores = root->storesList();
    EXPECT_EQ(namesOf(stores), (QStringList{"#1店", "(临时)店", "7-Eleven", "apple store", "a中文",
                                            "Banana", "ぁ店", "一号店", "北京店", "上海店"}));
    EXPECT_EQ(root->groupArray.at(1)->groupName, QStringLiteral("上海店"));  // not reordered
    const auto& shanghai = root->groupArray.at(1);
    ASSERT_EQ(shanghai->storeDevicesArray.size(), 1);
    EXPECT_EQ(shanghai->storeDevicesArray.at(0), root->allDevicesArray.at(0));
    // A recorder's id gives every channel record; an unknown id gives nothing.
    EXPECT_EQ(root->groupArray.at(2)->storeDevicesArray.size(), 2);
    EXPECT_TRUE(root->groupArray.at(3)->storeDevicesArray.isEmpty());
}

TEST_F(StoreTree, SectionsByPinyinKey) {
    const auto sections = root->sectionArray();
    QStringList keys;
    QList<QStringList> names;
    for (const auto& section : sections) {
        keys << section.first()->firstLetter;
        names << namesOf(section);
    }
    EXPECT_EQ(keys, (QStringList{"A", "B", "S", "Y", "#", "7"}));
    EXPECT_EQ(names, (QList<QStringList>{{"apple store", "a中文", "ぁ店"},
                                         {"Banana", "北京店"},
                                         {"上海店"},
                                         {"一号店"},
                                         {"#1店"},
                                         {"7-Eleven"}}));
    // Punctuation other than the catch-all lands in no section.
    EXPECT_TRUE(root->groupArray.at(5)->firstLetter.isNull());
    EXPECT_EQ(root->groupArray.at(6)->firstLetter, QStringLiteral("B"));
}

// What a store already holds is checked record by record against what it should hold: kept
// as it is (the same list, nothing made anew) only when they are the same records in the same
// order, replaced otherwise.
TEST_F(StoreTree, HeldDevicesAreKeptOnlyWhenTheyAreExactlyRight) {
    const auto& apple = root->groupArray.at(2);  // lists "6" and "99": the two records of 6
    const auto& all = root->allDevicesArray;
    const QList<std::shared_ptr<KXDeviceInfo>> right = {all.at(1), all.at(2)};
    const struct {
        const char* what;
        QList<std::shared_ptr<KXDeviceInfo>> held;
    } cases[] = {{"nothing", {}},
                 {"one missing", {all.at(1)}},
                 {"one more", {all.at(1), all.at(2), all.at(3)}},
                 {"another record", {all.at(1), all.at(3)}},
                 {"another order", {all.at(2), all.at(1)}},
                 {"a copy of the record", {all.at(1), std::make_shared<KXDeviceInfo>(*all.at(2))}}};
    for (const auto& c : cases) {
        apple->storeDevicesArray = c.held;
        root->storesList();
        EXPECT_EQ(apple->storeDevicesArray, right) << c.what;
    }
    const auto kept = apple->storeDevicesArray;
    root->storesList();
    root->sectionArray();
    EXPECT_TRUE(apple->storeDevicesArray.isSharedWith(kept));
}

// A store taken from either view is the tree's own node and stays usable however long it is
// kept: after the view, the tree's list and the root are all gone.
TEST_F(StoreTree, ListedStoresOutliveTheListAndTheTree) {
    const KXGroupNode* shanghai = root->groupArray.at(1).get();
    std::shared_ptr<KXGroupNode> fromList, fromSection;
    {
        const auto stores = root->storesList();
        ASSERT_EQ(stores.last().get(), shanghai);
        fromList = stores.last();
        const auto sections = root->sectionArray();
        ASSERT_EQ(sections.at(2).first().get(), shanghai);
        fromSection = sections.at(2).first();
    }
    root.reset();
    EXPECT_EQ(fromList->groupName, QStringLiteral("上海店"));
    EXPECT_EQ(fromList->storeDevicesArray.size(), 1);
    EXPECT_EQ(fromSection->firstLetter, QStringLiteral("S"));
    EXPECT_EQ(fromList, fromSection);
}

// A listed store is a plain reference to the tree's own node: it shares the node's own count, so
// a weak reference taken from it lives as long as the tree holds the node, and a store kept from a
// list keeps no other node alive.
TEST_F(StoreTree, ListedStoresAreTheTreesOwnReferences) {
    std::weak_ptr<KXGroupNode> fromList, fromSection, other;
    std::shared_ptr<KXGroupNode> kept;
    {
        const auto stores = root->storesList();
        const auto sections = root->sectionArray();
        ASSERT_FALSE(stores.isEmpty());
        for (const auto& store : stores) {
            const auto own = std::find(root->groupArray.cbegin(), root->groupArray.cend(), store);
            ASSERT_NE(own, root->groupArray.cend());
            EXPECT_FALSE(store.owner_before(*own) || own->owner_before(store));
        }
        fromList = stores.first();
        fromSection = sections.at(2).first();
        kept = stores.first();
        other = stores.last();
        ASSERT_NE(kept, stores.last());
    }
    EXPECT_FALSE(fromList.expired());
    EXPECT_FALSE(fromSection.expired());
    root->groupArray.clear();
    EXPECT_FALSE(fromList.expired());  // `kept`
    EXPECT_TRUE(fromSection.expired() || fromSection.lock() == kept);
    EXPECT_TRUE(other.expired());
}

// An empty entry in the tree's list is no store: both views pass over it.
TEST_F(StoreTree, AnEmptyEntryInTheTreeIsPassedOver) {
    root->groupArray.insert(3, nullptr);
    root->groupArray.append(nullptr);
    EXPECT_EQ(root->storesList().size(), 10);
    int listed = 0;
    for (const auto& section : root->sectionArray()) listed += int(section.size());
    EXPECT_EQ(listed, 9);  // "(临时)店" is in no section
}

TEST(StoreTreeKeys, CollationTitlesThenDigits) {
    const QStringList keys = KXGroupNode::sectionKeys();
    ASSERT_EQ(keys.size(), 37);
    EXPECT_EQ(keys.first(), QStringLiteral("A"));
    EXPECT_EQ(keys.at(26), QStringLiteral("#"));
    EXPECT_EQ(keys.last(), QStringLiteral("9"));
}

}  // namespace
