// The store tree at the size of the largest customers (50,000 stores, 100,000 device records):
// the store order against a plainly written reference, each store's devices, the sections, the
// joins of relay choices and relay services, and the device-list reader on a long list. Results and
// order only; speed is measured by the benchmarks.
#include <gtest/gtest.h>

#include <QTextCodec>
#include <cstring>
#include <map>
#include <numeric>
#include <random>

#include "core/group_node.h"
#include "core/pinyin.h"
#include "core/store_order.h"
#include "core/store_tree_replies.h"
#include "core/store_views.h"
#include "core/web_transport.h"

using namespace kx::app;

namespace {

using Node = std::shared_ptr<KXGroupNode>;
using Device = std::shared_ptr<KXDeviceInfo>;

bool isChinese(QChar c) {
    return c.unicode() >= 0x4E01 && c.unicode() <= 0x9FFF;
}

// The name's GB18030 bytes as URL text, written from the rule with another converter.
QString referenceEscaped(const QString& name) {
    static QTextCodec* const codec = QTextCodec::codecForName("GB18030");
    QString text;
    for (const char byte : codec->fromUnicode(name)) {
        const auto b = static_cast<unsigned char>(byte);
        if (std::isalnum(b) && b < 0x80)
            text += QLatin1Char(char(b));
        else if (b < 0x80 && std::strchr("!#$&'()*+,-./:;=?@_~", char(b)) && b != 0)
            text += QLatin1Char(char(b));
        else
            text += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return text;
}

// The store order as the rule reads; `escapedA` and `escapedB` give each name's URL text.
template <class EscapedA, class EscapedB>
KXOrder referenceOrder(const QString& a, const QString& b, EscapedA escapedA, EscapedB escapedB) {
    const int n = std::min(a.size(), b.size());
    for (int i = 0; i < n; ++i) {
        const bool ca = isChinese(a.at(i)), cb = isChinese(b.at(i));
        if (ca && !cb) return KXOrder::descending;
        if (!ca && cb) return KXOrder::ascending;
        const int c = ca ? escapedA().compare(escapedB())
                         : int(a.at(i).toLower().unicode()) - int(b.at(i).toLower().unicode());
        if (c != 0) return c < 0 ? KXOrder::ascending : KXOrder::descending;
    }
    return KXOrder::same;
}

// Both names encoded again at every comparison.
KXOrder referenceOrder(const QString& a, const QString& b) {
    return referenceOrder(
        a, b, [&] { return referenceEscaped(a); }, [&] { return referenceEscaped(b); });
}

// Names that meet every branch of the order: Chinese, U+4E00, Latin in both cases, digits,
// punctuation, names that begin others, a unit below U+4E01 that is not ASCII.
QString randomName(std::mt19937& rng) {
    static const char16_t pool[] = {u'a',   u'A',   u'b',   u'B',   u'z',   u'Z',   u'1',   u'9',
                                    u'#',   u'(',   u' ',   u'-',   0x4E00, 0x4E01, 0x4E2D, 0x5317,
                                    0x4E0A, 0x9F99, 0x9FA5, 0x9FFF, 0x3041, 0x00E9, 0x00C9, 0x6C5F};
    QString name;
    const int length = int(rng() % 10);  // past the keys' inline beginning
    for (int i = 0; i < length; ++i) name += QChar(pool[rng() % (sizeof pool / sizeof *pool)]);
    return name;
}

TEST(StoreOrderKeys, SortingWithKeysGivesTheSameOrderAsComparingNames) {
    std::mt19937 rng(33);
    for (int round = 0; round < 20; ++round) {
        std::vector<QString> names(300 + rng() % 300);
        for (auto& name : names) name = randomName(rng);
        auto byName = names;
        // The reference encodes both names at every comparison, as the rule says.
        mergeSort<QString>(byName,
                           [](const QString& a, const QString& b) { return referenceOrder(a, b); });
        const auto keys = storeNameKeys(names);
        std::vector<int> order(names.size());
        std::iota(order.begin(), order.end(), 0);
        mergeSortBy(order, [&](int a, int b) {
            return compareStoreNameKeys(keys[std::size_t(a)], keys[std::size_t(b)]);
        });
        std::vector<QString> byKey;
        for (const int i : order) byKey.push_back(names[std::size_t(i)]);
        ASSERT_EQ(byKey, byName) << "round " << round;
        // And pair by pair.
        for (int i = 0; i < 200; ++i) {
            const QString& a = names[rng() % names.size()];
            const QString& b = names[rng() % names.size()];
            ASSERT_EQ(compareStoreNames(a, b), referenceOrder(a, b))
                << a.toStdString() << " vs " << b.toStdString();
        }
    }
}

// The sort that moves each name's beginning gives the order of the keys themselves, also for
// names that share beginnings longer than it keeps (so the whole keys decide) and for names
// whose escaped texts are the same up to their end within it.
TEST(StoreOrderKeys, SortingBeginningsGivesTheOrderOfTheKeys) {
    const QString prefixes[] = {QString(),
                                QStringLiteral("北京朝阳"),
                                QStringLiteral("北京朝阳北京朝阳北京"),
                                QStringLiteral("Central Lake Central Lake"),
                                QStringLiteral("central lake central LAKE"),
                                QStringLiteral("Metro北京"),
                                QStringLiteral("一丁")};
    std::mt19937 rng(108);
    for (int round = 0; round < 20; ++round) {
        std::vector<QString> names(200 + rng() % 300);
        for (auto& name : names)
            name = prefixes[rng() % (sizeof prefixes / sizeof *prefixes)] + randomName(rng) +
                   (rng() % 3 == 0 ? randomName(rng) + randomName(rng) : QString());
        const auto keys = storeNameKeys(names);
        std::vector<int> byKeys(names.size());
        std::iota(byKeys.begin(), byKeys.end(), 0);
        mergeSortBy(byKeys, [&](int a, int b) {
            return compareStoreNameKeys(keys[std::size_t(a)], keys[std::size_t(b)]);
        });
        ASSERT_EQ(positionsInStoreOrder(keys), byKeys) << "round " << round;
        auto byName = names;
        mergeSort<QString>(byName,
                           [](const QString& a, const QString& b) { return referenceOrder(a, b); });
        std::vector<QString> sorted;
        for (const int i : byKeys) sorted.push_back(names[std::size_t(i)]);
        ASSERT_EQ(sorted, byName) << "round " << round;
    }
}

// Names like a chain's: a city and a district, Latin words, numbers that begin other numbers
// ("Lake 1", "Lake 12", "lake 1"), the same name twice, names that begin others before and
// after a Chinese character, U+4E00, non-ASCII letters in both cases, the empty name.
QString companyName(std::mt19937& rng) {
    static const char* const cities[] = {"上海", "北京", "一丁", "乜", "龥", "Metro北京"};
    static const char* const words[] = {"Lake", "lake", "LAKE", "King", "Éclair", "éclair",
                                        "",     "Zen",  "7-11", "#",    "(",      "中"};
    auto pick = [&rng](const auto& list) {
        return QString::fromUtf8(list[rng() % (sizeof list / sizeof *list)]);
    };
    const QString number = QString::number(rng() % 130);
    switch (rng() % 6) {
        case 0:
            return pick(cities) + pick(cities) + number;
        case 1:
            return pick(words) + QLatin1Char(' ') + number;
        case 2:
            return pick(words) + pick(cities) + number;
        case 3:
            return pick(words) + QLatin1Char(' ') + pick(words);
        case 4:
            return randomName(rng);
        default:
            return pick(words).left(int(rng() % 4));
    }
}

std::vector<int> referencePositions(const std::vector<QString>& names) {
    std::vector<int> positions(names.size());
    std::iota(positions.begin(), positions.end(), 0);
    mergeSortBy(positions, [&](int a, int b) {
        return referenceOrder(names[std::size_t(a)], names[std::size_t(b)]);
    });
    return positions;
}

// The names sorted as byte strings, then merged by rank, give exactly the merge sort of the
// rule, names that compare equal included (their order comes from the merge sort's splits).
TEST(StoreOrderKeys, SortingNamesAsBytesGivesTheOrderOfTheRule) {
    std::mt19937 rng(5104);
    for (int round = 0; round < 30; ++round) {
        std::vector<QString> names(1 + rng() % 700);
        for (auto& name : names) name = companyName(rng);
        std::vector<const QString*> pointers;
        for (const QString& name : names) pointers.push_back(&name);
        const auto byKeys = positionsInStoreOrderByKeys(pointers);
        ASSERT_TRUE(byKeys.has_value()) << "round " << round;
        const std::vector<int> expected = referencePositions(names);
        ASSERT_EQ(*byKeys, expected) << "round " << round;
        ASSERT_EQ(positionsInStoreOrder(pointers), expected) << "round " << round;
    }
    // Names that begin no other: a plain sort of the bytes, ties in list order.
    const std::vector<QString> plain = {QStringLiteral("b"),    QStringLiteral("上海"),
                                        QStringLiteral("A"),    QStringLiteral("a"),
                                        QStringLiteral("北京"), QStringLiteral("B")};
    std::vector<const QString*> pointers;
    for (const QString& name : plain) pointers.push_back(&name);
    EXPECT_EQ(positionsInStoreOrder(pointers), (std::vector<int>{2, 3, 0, 5, 4, 1}));
    EXPECT_EQ(positionsInStoreOrder(pointers), referencePositions(plain));
}

// Names that share far more than the keys' first sixteen bytes and differ after them, in the
// Chinese part, in the Latin part and in length, shuffled: the order of the rule.
TEST(StoreOrderKeys, NamesWithLongCommonBeginningsTakeTheOrderOfTheRule) {
    const QString beginnings[] = {QStringLiteral("华东区上海市浦东新区"),
                                  QStringLiteral("Supermarket Downtown "),
                                  QStringLiteral("supermarket downtown 北京市朝阳区")};
    const QString endings[] = {
        QStringLiteral(""),   QStringLiteral("一号店"), QStringLiteral("二号店"),
        QStringLiteral("A"),  QStringLiteral("a"),      QStringLiteral("B"),
        QStringLiteral("10"), QStringLiteral("9"),      QStringLiteral("一号店A")};
    std::vector<QString> names;
    for (const QString& beginning : beginnings)
        for (const QString& ending : endings) names.push_back(beginning + ending);
    std::mt19937 rng(5109);
    for (int round = 0; round < 10; ++round) {
        std::shuffle(names.begin(), names.end(), rng);
        std::vector<const QString*> pointers;
        for (const QString& name : names) pointers.push_back(&name);
        EXPECT_EQ(positionsInStoreOrder(pointers), referencePositions(names)) << "round " << round;
    }
}

// Groups large enough to be split byte by byte rather than compared: many empty names, names
// repeated (equal keys up to their end), whole groups sharing one byte value at a depth, shared
// beginnings far longer than the bytes the sort carries with each name, names that begin one
// another at every length, with ties in list order.
TEST(StoreOrderKeys, LargeGroupsOfAlikeNamesTakeTheOrderOfTheRule) {
    const QString longLatin = QString(70, QLatin1Char('x'));
    const QString longChinese = QString(40, QChar(char16_t(0x4E2D)));
    std::vector<QString> names;
    for (int i = 0; i < 60; ++i) names.push_back(QString());
    for (int i = 0; i < 50; ++i) names.push_back(QStringLiteral("same"));
    for (int i = 0; i < 50; ++i) names.push_back(QStringLiteral("SAME"));
    for (int i = 0; i < 80; ++i) names.push_back(longLatin.left(i % 75));
    for (int i = 0; i < 80; ++i) names.push_back(longLatin + QString::number(i % 13));
    for (int i = 0; i < 80; ++i) names.push_back(longChinese + QString::number(i % 11));
    for (int i = 0; i < 80; ++i) names.push_back(longChinese.left(1 + i % 40));
    for (int i = 0; i < 80; ++i) names.push_back(QStringLiteral("店") + longLatin.left(i % 20));
    for (int i = 0; i < 40; ++i)
        names.push_back(longLatin.left(30) + QChar(char16_t(0x00E9 + i % 3)) + QString::number(i));
    std::mt19937 rng(5110);
    for (int round = 0; round < 6; ++round) {
        std::shuffle(names.begin(), names.end(), rng);
        std::vector<const QString*> pointers;
        for (const QString& name : names) pointers.push_back(&name);
        const auto byKeys = positionsInStoreOrderByKeys(pointers);
        ASSERT_TRUE(byKeys.has_value()) << "round " << round;
        EXPECT_EQ(*byKeys, referencePositions(names)) << "round " << round;
    }
}

// Names with a unit the converter cannot write (a lone surrogate) may get the same GB18030
// bytes, or none, though they differ; the order then compares them on past their first Chinese
// unit, which the byte strings cannot: the general sort answers, as the plain comparison does.
TEST(StoreOrderKeys, NamesWithTheSameBytesTakeTheGeneralSort) {
    const QChar lone[] = {QChar(char16_t(0xD800)), QChar(char16_t(0xDC00))};
    const std::vector<QString> names = {
        QStringLiteral("中") + lone[1] + 'b', QStringLiteral("中") + lone[0] + 'a',
        QStringLiteral("b"), QStringLiteral("中") + lone[0], QStringLiteral("中") + lone[1] + 'a'};
    std::vector<const QString*> pointers;
    for (const QString& name : names) pointers.push_back(&name);
    EXPECT_FALSE(positionsInStoreOrderByKeys(pointers).has_value());
    std::vector<int> expected(names.size());
    std::iota(expected.begin(), expected.end(), 0);
    mergeSortBy(expected, [&](int a, int b) {
        return compareStoreNames(names[std::size_t(a)], names[std::size_t(b)]);
    });
    EXPECT_EQ(positionsInStoreOrder(pointers), expected);
}

TEST(PinyinKeys, TheFirstUnitIsTheKeysFirstUnit) {
    std::mt19937 rng(5108);
    for (int i = 0; i < 5000; ++i) {
        const QString name = randomName(rng);
        const QString key = KXPinyin().convertHanziToEnString(name);
        ASSERT_EQ(KXPinyin().firstUnitOfKey(name), key.isEmpty() ? QChar() : key.at(0))
            << name.toStdString();
    }
}

TEST(StoreDeviceIds, OnlyWholeDecimalIdsMatch) {
    const struct {
        const char* text;
        std::optional<qint64> id;
    } cases[] = {{"12", 12},
                 {" 7", 7},
                 {"+7", 7},
                 {"-3", -3},
                 {"0", 0},
                 {"9223372036854775807", std::numeric_limits<qint64>::max()},
                 {"-9223372036854775808", std::numeric_limits<qint64>::min()},
                 {"12abc", std::nullopt},
                 {"", std::nullopt},
                 {"abc", std::nullopt},
                 {"-", std::nullopt},
                 {"1e3", std::nullopt},
                 {"7 ", std::nullopt},
                 {"9223372036854775808", std::nullopt}};
    for (const auto& c : cases)
        EXPECT_EQ(storeDeviceIdFromText(QString::fromUtf8(c.text)), c.id) << c.text;
}

TEST(StoreDeviceIds, AMalformedIdMatchesNoDeviceNotEvenOneWithoutAnId) {
    auto root = std::make_shared<KXGroupNode>();
    auto store = std::make_shared<KXGroupNode>();
    store->groupType = 1;
    store->groupName = QStringLiteral("Store");
    store->devicesArray = QStringList{QStringLiteral("12abc"), QStringLiteral(""),
                                      QStringLiteral("abc"), QStringLiteral("12")};
    root->groupArray = {store};
    auto withoutId = std::make_shared<KXDeviceInfo>();  // a device item that had no "ID"
    auto twelve = std::make_shared<KXDeviceInfo>();
    twelve->deviceId = 12;
    root->setAllDevices({withoutId, twelve});
    root->storesList();
    EXPECT_EQ(store->storeDevicesArray, (QList<Device>{twelve}));
}

// A tree of `stores` stores and `devices` device items: item d has id 1000 + d; every tenth
// is a recorder with three channel records; store s lists the ids of items s and s + stores,
// an unknown id, and every 97th store a malformed one.
struct BigTree {
    Node root;
    std::vector<QString> names;
};

BigTree bigTree(int stores, int devices, unsigned seed) {
    BigTree tree;
    std::mt19937 rng(seed);
    tree.root = std::make_shared<KXGroupNode>();
    QList<Device> all;
    for (int d = 0; d < devices; ++d) {
        const int records = d % 10 == 0 ? 3 : 1;
        for (int r = 0; r < records; ++r) {
            auto device = std::make_shared<KXDeviceInfo>();
            device->deviceId = 1000 + d;
            device->channelIndex = QString::number(r);
            all.append(device);
        }
    }
    // The records of one recorder are not next to each other in the list.
    std::shuffle(all.begin(), all.end(), rng);
    tree.root->setAllDevices(all);
    for (int s = 0; s < stores; ++s) {
        if (s % 50 == 0) {  // areas between the stores
            auto area = std::make_shared<KXGroupNode>();
            area->groupName = QStringLiteral("区域%1").arg(s);
            tree.root->groupArray.append(area);
        }
        auto node = std::make_shared<KXGroupNode>();
        node->groupId = 1 + s;
        node->groupType = 1;
        node->groupName = randomName(rng) + QString::number(s);
        tree.names.push_back(node->groupName);
        node->devicesArray << QString::number(1000 + s);
        if (s + stores < devices) node->devicesArray << QString::number(1000 + s + stores);
        node->devicesArray << QStringLiteral("424242424");
        if (s % 97 == 0) node->devicesArray << QStringLiteral("%1x").arg(1000 + s);
        tree.root->groupArray.append(node);
    }
    return tree;
}

TEST(StoreTreeAtScale, StoresListAt100kDevices) {
    const int kStores = 50000, kDevices = 100000;
    BigTree tree = bigTree(kStores, kDevices, 5);
    // The expected devices: each listed id's records in the order of the device list.
    std::vector<QList<Device>> inListOrder(kDevices);
    for (const auto& device : tree.root->allDevicesArray)
        inListOrder[std::size_t(device->deviceId - 1000)].append(device);

    const QList<Node> stores = tree.root->storesList();
    ASSERT_EQ(stores.size(), kStores);

    // The order: the reference order with each name's URL text made once.
    std::vector<QString> escaped;
    for (const QString& name : tree.names) escaped.push_back(referenceEscaped(name));
    std::vector<int> expected(tree.names.size());
    std::iota(expected.begin(), expected.end(), 0);
    mergeSortBy(expected, [&](int a, int b) {
        return referenceOrder(
            tree.names[std::size_t(a)], tree.names[std::size_t(b)],
            [&]() -> const QString& { return escaped[std::size_t(a)]; },
            [&]() -> const QString& { return escaped[std::size_t(b)]; });
    });
    for (int i = 0; i < kStores; ++i)
        ASSERT_EQ(stores.at(i)->groupName, tree.names[std::size_t(expected[std::size_t(i)])])
            << "position " << i;

    for (const Node& node : tree.root->groupArray) {
        if (node->groupType != 1) continue;
        const qint64 s = node->groupId - 1;
        QList<Device> wanted = inListOrder[std::size_t(s)];
        if (s + kStores < kDevices) wanted += inListOrder[std::size_t(s + kStores)];
        ASSERT_EQ(node->storeDevicesArray, wanted) << "store " << s;
    }
}

TEST(StoreTreeAtScale, SectionsAt50kStoresMatchThePinyinKeys) {
    BigTree tree = bigTree(50000, 10000, 9);
    const auto sections = tree.root->sectionArray();
    const auto stores = tree.root->storesList();
    // Each key's section: the sorted stores whose pinyin key begins with it.
    QStringList pinyin;
    for (const auto& store : stores) pinyin << KXPinyin().convertHanziToEnString(store->groupName);
    QList<QList<Node>> expected;
    QStringList expectedKeys;
    for (const QString& key : KXGroupNode::sectionKeys()) {
        QList<Node> section;
        for (int i = 0; i < stores.size(); ++i)
            if (pinyin.at(i).startsWith(key.toLower()) || pinyin.at(i).startsWith(key.toUpper()))
                section.append(stores.at(i));
        if (!section.isEmpty()) {
            expected.append(section);
            expectedKeys.append(key.toUpper());
        }
    }
    ASSERT_EQ(sections.size(), expected.size());
    for (int i = 0; i < sections.size(); ++i) {
        EXPECT_EQ(sections.at(i), expected.at(i)) << expectedKeys.at(i).toStdString();
        for (const auto& store : sections.at(i)) ASSERT_EQ(store->firstLetter, expectedKeys.at(i));
    }
    EXPECT_GE(sections.size(), 12);  // letters, digits and "#" all occur
}

TEST(StoreTreeAtScale, RelayJoinsAt100kDevicesTakeTheFirstRecordInReplyOrder) {
    const int kDevices = 100000;
    std::mt19937 rng(11);
    QList<Device> devices;
    for (int d = 0; d < kDevices; ++d) {
        for (int r = 0; r < (d % 10 == 0 ? 2 : 1); ++r) {
            auto device = std::make_shared<KXDeviceInfo>();
            device->deviceId = d;
            devices.append(device);
        }
    }
    // Relay choices in a shuffled order; every fifth device has a second, later choice, every
    // seventh none. The service ids name 500 services, some unknown, some unset.
    QList<std::shared_ptr<KXDeviceTransferConfig>> configs;
    for (int d = 0; d < kDevices; ++d) {
        if (d % 7 == 0) continue;
        auto config = std::make_shared<KXDeviceTransferConfig>();
        config->deviceId = d;
        const int pick = int(rng() % 520);
        if (pick < 500)
            config->serviceId = QStringLiteral("svc-%1").arg(pick);
        else if (pick < 510)
            config->serviceId = QStringLiteral("svc-unknown");
        configs.append(config);
    }
    std::shuffle(configs.begin(), configs.end(), rng);
    const int firstCount = configs.size();
    for (int i = 0; i < firstCount; ++i) {
        if (configs.at(i)->deviceId % 5 != 0) continue;
        auto later = std::make_shared<KXDeviceTransferConfig>(*configs.at(i));
        later->serviceId = QStringLiteral("svc-later");
        configs.append(later);
    }
    QList<std::shared_ptr<KXTransferServiceInfo>> services;
    for (int s = 0; s < 500; ++s)
        for (int copy = 0; copy < 2; ++copy) {  // the second of each id never wins
            auto service = std::make_shared<KXTransferServiceInfo>();
            service->transferServiceId = QStringLiteral("svc-%1").arg(s);
            service->serviceName = QStringLiteral("copy %1").arg(copy);
            services.append(service);
        }
    services.append(std::make_shared<KXTransferServiceInfo>());  // unset id: matches nothing

    joinTransferConfigs(devices, configs);
    joinTransferServices(devices, services);

    std::map<qint64, std::shared_ptr<KXDeviceTransferConfig>> firstConfig;
    for (const auto& config : configs) firstConfig.emplace(config->deviceId, config);
    for (const auto& device : devices) {
        const auto found = firstConfig.find(device->deviceId);
        if (found == firstConfig.end()) {
            ASSERT_TRUE(device->transferConfig->serviceId.isNull());
            ASSERT_EQ(device->transferConfig->deviceId, 0);
        } else {
            ASSERT_EQ(device->transferConfig, found->second) << device->deviceId;
            ASSERT_NE(device->transferConfig->serviceId, QStringLiteral("svc-later"));
        }
        const QString& wanted = device->transferConfig->serviceId;
        if (wanted.startsWith(QStringLiteral("svc-")) && wanted != QStringLiteral("svc-unknown")) {
            ASSERT_EQ(device->transferServiceInfo->transferServiceId, wanted);
            ASSERT_EQ(device->transferServiceInfo->serviceName, QStringLiteral("copy 0"));
        } else {
            ASSERT_TRUE(device->transferServiceInfo->transferServiceId.isNull())
                << device->deviceId;
        }
    }
    // A recorder's channel records share the one choice (device 10 has two records).
    EXPECT_EQ(devices.at(11)->deviceId, 10);
    EXPECT_EQ(devices.at(11)->transferConfig, devices.at(12)->transferConfig);
    EXPECT_EQ(devices.at(11)->transferConfig, firstConfig[10]);
}

// Applying a join while collecting what it replaces sets the same records, and hands back each
// device's former record once per device whose record changed (none for an unmatched device or
// one that already held its record).
TEST(StoreTreeJoins, AppliedJoinHandsBackTheRecordsItReplaced) {
    QList<Device> devices;
    for (const qint64 id : {1, 2, 2, 3}) {
        auto device = std::make_shared<KXDeviceInfo>();
        device->deviceId = id;
        devices.append(device);
    }
    QList<std::shared_ptr<KXDeviceTransferConfig>> configs;
    for (const qint64 id : {2, 1, 2}) {
        configs.append(std::make_shared<KXDeviceTransferConfig>());
        configs.last()->deviceId = id;
    }
    devices.at(0)->transferConfig = configs.at(1);  // already its record
    std::vector<std::shared_ptr<const void>> former;
    for (const auto& device : devices) former.push_back(device->transferConfig);

    KXReleasedRecords replaced;
    applyTransferConfigJoin(devices, configs, transferConfigJoin(deviceIdsOf(devices), configs),
                            &replaced);
    EXPECT_EQ(devices.at(0)->transferConfig, configs.at(1));
    EXPECT_EQ(devices.at(1)->transferConfig, configs.at(0));
    EXPECT_EQ(devices.at(2)->transferConfig, configs.at(0));
    EXPECT_EQ(devices.at(3)->transferConfig, former.at(3));  // no choice: keeps its own
    EXPECT_EQ(replaced, (KXReleasedRecords{former.at(1), former.at(2)}));
}

// A join made ready off the main thread sets what the join applied directly sets, for relay
// choices and relay services alike; what each changed device held comes back in its place; a
// device added after the join was made is left alone.
TEST(StoreTreeJoins, ReadyJoinSetsWhatTheAppliedJoinSets) {
    auto makeDevices = [] {
        QList<Device> devices;
        for (const qint64 id : {1, 2, 2, 3, 4}) {
            auto device = std::make_shared<KXDeviceInfo>();
            device->deviceId = id;
            devices.append(device);
        }
        return devices;
    };
    QList<std::shared_ptr<KXDeviceTransferConfig>> configs;
    for (const auto& [id, service] :
         std::vector<std::pair<qint64, const char*>>{{2, "S2"}, {1, "S1"}, {2, "S9"}, {4, ""}}) {
        configs.append(std::make_shared<KXDeviceTransferConfig>());
        configs.last()->deviceId = id;
        configs.last()->serviceId = QString::fromLatin1(service);
    }
    QList<std::shared_ptr<KXTransferServiceInfo>> services;
    for (const char* id : {"S1", "", "S2", "S1"}) {
        services.append(std::make_shared<KXTransferServiceInfo>());
        services.last()->transferServiceId = QString::fromLatin1(id);
    }

    const QList<Device> direct = makeDevices();
    applyTransferConfigJoin(direct, configs, transferConfigJoin(deviceIdsOf(direct), configs));
    applyTransferServiceJoin(direct, services, transferServiceJoin(serviceIdsOf(direct), services));

    QList<Device> ready = makeDevices();
    const QList<Device> snapshot = ready.mid(0, 4);  // the last device comes later
    std::vector<std::shared_ptr<const void>> former;
    for (const auto& device : ready) former.push_back(device->transferConfig);
    auto configJoin = readyTransferConfigJoin(snapshot, configs,
                                              transferConfigJoin(deviceIdsOf(snapshot), configs));
    applyReadyJoin(configJoin);
    ASSERT_EQ(configJoin.records.size(), 4u);
    EXPECT_EQ(std::shared_ptr<const void>(configJoin.records[1]), former[1]);
    EXPECT_EQ(configJoin.records[3], nullptr);  // no choice: it keeps its own, nothing back
    auto serviceJoin = readyTransferServiceJoin(
        snapshot, services, transferServiceJoin(serviceIdsOf(snapshot), services));
    applyReadyJoin(serviceJoin);

    for (const int d : {0, 1, 2}) {  // device 3 matches nothing in either list
        SCOPED_TRACE(d);
        EXPECT_EQ(ready.at(d)->transferConfig, direct.at(d)->transferConfig);
        EXPECT_EQ(ready.at(d)->transferServiceInfo, direct.at(d)->transferServiceInfo);
    }
    EXPECT_EQ(std::shared_ptr<const void>(ready.at(3)->transferConfig), former[3]);
    EXPECT_EQ(std::shared_ptr<const void>(ready.at(4)->transferConfig), former[4]);
    EXPECT_EQ(ready.at(1)->transferServiceInfo, services.at(2));
    EXPECT_EQ(ready.at(0)->transferServiceInfo, services.at(0));
}

// A date text of item d: a few thousand distinct server dates, and every 101st in another form.
std::string dateText(int d) {
    char text[32];
    if (d % 101 == 0)
        std::snprintf(text, sizeof text, "2026-03-%02d 08:00:00", d % 28 + 1);
    else
        std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:%02d:00.000", d % 12 + 1, d % 28 + 1,
                      d % 24, d % 4 * 15);
    return text;
}

// The reader with one date formatter and one pass over each item's fields, on a long list.
TEST(StoreTreeAtScale, DeviceListReplyOf20kDevices) {
    const int kDevices = 20000;
    std::string xml =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
        "<GetDeviceListResponse><GetDeviceListResult>";
    for (int d = 0; d < kDevices; ++d) {
        const std::string id = std::to_string(d);
        xml += "<DeviceInfo><ID>" + id + "</ID><Name>\xE8\xAE\xBE\xE5\xA4\x87 " + id + "</Name>";
        xml += "<LastUpdate>" + dateText(d) + "</LastUpdate>";
        if (d % 3 == 0) xml += "<SN>SN" + id + "</SN>";
        if (d % 5 == 0) xml += "<ID>999</ID><Name>later</Name>";  // never read
        xml += d % 2 ? "<Online>true</Online>" : "<Online>True</Online>";
        if (d % 10 == 0)
            xml += "<Channel>1:A,2:B</Channel>";
        else if (d % 17 != 0)  // no "Channel": no record at all
            xml += "<Channel></Channel>";
        xml += "</DeviceInfo>";
    }
    xml += "</GetDeviceListResult></GetDeviceListResponse></soap:Body></soap:Envelope>";
    const auto devices = readDeviceList(KXReplyDocument::parse(QString::fromStdString(xml)));
    // Read in one pass from the body as it arrives (in pieces), the same records.
    KXReplyBody body;
    body.contentType = "text/xml; charset=utf-8";
    for (std::size_t at = 0; at < xml.size(); at += 16384)
        body.pieces.append(QByteArray::fromStdString(xml.substr(at, 16384)));
    const auto streamed = readDeviceList(body);
    xml.clear();
    ASSERT_EQ(streamed.size(), devices.size());
    for (int i = 0; i < devices.size(); ++i) {
        ASSERT_EQ(streamed.at(i)->deviceId, devices.at(i)->deviceId);
        ASSERT_EQ(streamed.at(i)->name, devices.at(i)->name);
        ASSERT_EQ(streamed.at(i)->channelIndex, devices.at(i)->channelIndex);
        ASSERT_EQ(streamed.at(i)->lastUpdateDate, devices.at(i)->lastUpdateDate);
        ASSERT_EQ(streamed.at(i)->sn.isNull(), devices.at(i)->sn.isNull());
        ASSERT_EQ(streamed.at(i)->isOnline, devices.at(i)->isOnline);
    }

    std::map<std::string, QDateTime> dates;  // each distinct text read once, the plain way
    int at = 0;
    for (int d = 0; d < kDevices; ++d) {
        if (d % 10 != 0 && d % 17 == 0) continue;
        const std::string text = dateText(d);
        auto date = dates.find(text);
        if (date == dates.end())
            date = dates.emplace(text, kxDateFromText(QString::fromStdString(text))).first;
        const QString name = QStringLiteral("设备 %1").arg(d);
        for (int channel = 0; channel < (d % 10 == 0 ? 2 : 1); ++channel) {
            ASSERT_LT(at, devices.size());
            const auto& device = *devices.at(at++);
            ASSERT_EQ(device.deviceId, d);
            ASSERT_EQ(device.lastUpdateDate, date->second) << text;
            ASSERT_EQ(device.lastUpdateDate.isValid(), d % 101 != 0);
            ASSERT_EQ(device.sn.isNull(), d % 3 != 0);
            if (d % 3 == 0) {
                ASSERT_EQ(device.sn, QStringLiteral("SN%1").arg(d));
            }
            ASSERT_EQ(device.isOnline, d % 2 == 1);
            if (d % 10 == 0) {
                ASSERT_EQ(device.name,
                          name + (channel ? QStringLiteral(" B") : QStringLiteral(" A")));
                ASSERT_EQ(device.channelIndex, QString::number(channel + 1));
                ASSERT_TRUE(device.isDVSDevice);
            } else {
                ASSERT_EQ(device.name, name);
                ASSERT_EQ(device.channelIndex, QStringLiteral("0"));
            }
        }
    }
    EXPECT_EQ(at, devices.size());
}

}  // namespace
