// Name keys, the sort order, the filter and the shown-device enumeration.
#include <string>

#include "name_key.h"
#include "pinyin_table.h"
#include "tree_fixture.h"

namespace cloud::test {
namespace {

using order_test = tree_test;

std::string key_of(const char* name, bool* has = nullptr) {
    std::string k;
    const bool present = name_key(name, k);
    if (has) *has = present;
    return present ? k : "<none>";
}

TEST(pinyin_table_test, readings_come_from_the_generated_table) {
    // A bar separates the readings of a character, the customary one first; pinyin_initial takes
    // the first letter of that one.
    EXPECT_EQ(pinyin_table(0x4E01), "ding|zheng");
    EXPECT_EQ(pinyin_table(0x4E00), "yi");
    EXPECT_EQ(pinyin_table(0x9FA5), "yu");
    EXPECT_EQ(pinyin_initial(0x884C), 'x') << "the customary reading comes first (xing|hang)";
    EXPECT_EQ(pinyin_table(0x5159), "") << "no reading in the source data";
    EXPECT_EQ(pinyin_initial(0x5159), '\0');
    EXPECT_EQ(pinyin_table(0x4DFF), "");
    EXPECT_EQ(pinyin_table(0x9FA6), "");
    for (char32_t cp = pinyin_first; cp <= pinyin_last; ++cp) {
        for (char c : pinyin_table(cp)) {
            ASSERT_TRUE((c >= 'a' && c <= 'z') || c == '|') << std::hex << uint32_t(cp);
        }
    }
}

// ASCII words stay and spaces go; an ideograph gives the initial of its first reading, or its own
// bytes if it has none. A bar cuts its word to one byte: "ab|cd x|" is the words "ab|cd" and "x|",
// which give a and x.
TEST(name_key_test, keys_of_names) {
    struct row {
        const char* name;
        const char* key;  // "<none>": no key
    } rows[] = {
        {"Cam 1", "Cam1"},
        {"a b", "ab"},
        {"\xE4\xB8\x81\xE4\xB8\x80", "dy"},          // U+4E01 U+4E00
        {"\xE9\x97\xA8\xE5\xBA\x97 A", "mdA"},       // two ideographs, a space, A
        {"\xE5\x85\x99x", "\xE5\x85\x99x"},          // U+5159 has no reading
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // two-byte characters stay
        {"\xF0\x9F\x93\xB7 cam",
         "\xF0\x9F\x93\xB7"
         "cam"},             // so do four-byte ones
        {"ab|cd x|", "ax"},  // a word with '|' gives one byte
        {"   ", ""},         // a key, empty
        {"", "<none>"},
        {"\x80"
         "abc",
         "<none>"},  // continuation byte first
        {"ab\xFF", "<none>"},
        {"a\xC3(", "<none>"},                                    // continuation missing
        {"abc\xC3", "abc"},                                      // cut short by the end
        {"0123456789012345678\xE4\xB8", "0123456789012345678"},  // cut short by the window
        {"01234567890123456789\x80zz", "01234567890123456789"},  // past the window: ends
    };
    // A character cut off by the end of the name just ends the key, as in "abc" with C3 after it,
    // while C3 before a bracket refuses the whole name. After 20 digits the byte 80 only ends the
    // key; at the start of a name it refuses it.
    for (const row& r : rows) EXPECT_EQ(key_of(r.name), r.key) << r.name;
    EXPECT_EQ(key_of(nullptr), "<none>");
}

TEST_F(order_test, compare_names_follows_the_four_rules) {
    device_r g = group(1, "G");
    auto d = [&](int32_t id, const char* name) { return node_of(device(id, name, g)); };
    device_t* dy = d(2, "\xE4\xB8\x81\xE4\xB8\x80");  // d y
    device_t* zg = d(3, "\xE4\xB8\xAD\xE5\x9B\xBD");  // U+4E2D U+56FD: z g
    device_t* zz = d(4, "zz");
    device_t* upper = d(5, "Zz");
    device_t* unnamed = d(6, nullptr);
    device_t* bad_ascii = d(7, "a\x80");
    device_t* bad_other = d(8, "\xFF\xFE");
    device_t* spaced = d(9, "a b");
    device_t* joined = d(10, "ab");

    // By key alone dy would come before zz. The class of the first byte is compared first, so the
    // ASCII name wins.
    EXPECT_TRUE(compare_names(zz, dy)) << "an ASCII start before any ideograph";
    EXPECT_FALSE(compare_names(dy, zz));
    EXPECT_TRUE(compare_names(dy, zg));
    EXPECT_TRUE(compare_names(upper, zz)) << "byte order: upper case first";
    EXPECT_TRUE(compare_names(dy, unnamed));
    EXPECT_FALSE(compare_names(unnamed, dy));
    EXPECT_FALSE(compare_names(unnamed, unnamed));
    // The letter a comes before z, but the byte 80 leaves this name without a key, and that puts
    // it after the names that have one.
    EXPECT_TRUE(compare_names(zz, bad_ascii)) << "keyed before unkeyed in the ASCII class";
    EXPECT_TRUE(compare_names(bad_ascii, dy)) << "the class decides before the key";
    EXPECT_TRUE(compare_names(zg, bad_other));
    // Both names have the key ab, so neither comes before the other.
    EXPECT_FALSE(compare_names(spaced, joined));
    EXPECT_FALSE(compare_names(joined, spaced));
}

TEST_F(order_test, sort_puts_groups_then_online_then_offline_each_by_name) {
    group(1, "Zeta");
    device(2, "cam2", root(), true);
    device(3, "Alpha", root(), false);
    device(4, "Cam1", root(), true);
    EXPECT_TRUE(tree_.sort(root()));
    // Zeta is first as a group and Alpha last as the offline device; the names decide only between
    // the two online ones, C before c.
    EXPECT_EQ(child_names(root()), (std::vector<std::string>{"Zeta", "Cam1", "cam2", "Alpha"}));
}

TEST_F(order_test, sort_of_a_whole_tree_reaches_groups_and_channels_and_keeps_strays) {
    device_r g = group(1, "G");
    device(2, "b", g, false);
    device(3, "a", g, false);
    device_r nvr = device(4, "nvr", g, true, nullptr, NODE_TYPE_CHANNEL_DEVICE);
    _WebChannelInfo yard{2, text("Yard")}, door{1, text("Door")};
    nvr.get_channel(2).set_record(4, NODE_TYPE_CHANNEL, &yard);
    nvr.get_channel(5);  // a channel node whose record never came
    nvr.get_channel(1).set_record(4, NODE_TYPE_CHANNEL, &door);
    group(5, "A");

    // An empty handle stands for the whole tree, so the groups and nvr's channels are sorted as
    // well.
    EXPECT_TRUE(tree_.sort(device_r()));
    EXPECT_EQ(child_names(root()), (std::vector<std::string>{"A", "G"}));
    EXPECT_EQ(child_names(g), (std::vector<std::string>{"nvr", "a", "b"}));
    EXPECT_EQ(child_names(nvr), (std::vector<std::string>{"Door", "Yard", ""}))
        << "a node of no type stays listed, last";
    EXPECT_EQ(nvr.get_children_count(), 3);

    device_manager_r empty(bio_new);
    // Sorting a tree with nothing in it succeeds, whereas filter returns false on one.
    EXPECT_TRUE(empty.sort(device_r()));
    EXPECT_EQ(empty.get_root().get_children_count(), 0);
    empty.reset();
}

TEST_F(order_test, sort_of_ideograph_names_uses_initials_after_ascii_names) {
    device(1, "\xE4\xB8\xAD\xE5\x9B\xBD", root(), true);  // z g
    device(2, "zz", root(), true);
    device(3, "\xE4\xB8\x81\xE4\xB8\x80", root(), true);  // d y
    device(4, nullptr, root(), true);
    device(5, "\xFF bad", root(), true);
    tree_.sort(root());
    // The keys are zz, dy and zg. The name starting with FF has no key and follows them; the
    // missing name comes after even that.
    EXPECT_EQ(child_names(root()),
              (std::vector<std::string>{"zz", "\xE4\xB8\x81\xE4\xB8\x80",
                                        "\xE4\xB8\xAD\xE5\x9B\xBD", "\xFF bad", ""}));
}

// root - Shop: cam1 (SN S1), door (SN D2), Yard group: cam3 (SN S3)
class filter_test : public tree_test {
protected:
    void SetUp() override {
        tree_test::SetUp();
        shop_ = group(1, "Shop");
        cam1_ = device(11, "cam1", shop_, true, "S1");
        door_ = device(12, "door", shop_, true, "D2");
        yard_ = group(2, "Yard", shop_);
        // cam3 is offline and still counted after a match: the filter and the device count go by
        // the shown flag and not by the online state.
        cam3_ = device(13, "cam3", yard_, false, "S3");
    }
    device_r shop_, cam1_, door_, yard_, cam3_;
};

TEST_F(filter_test, a_match_shows_its_ancestors_and_the_rest_hides) {
    EXPECT_TRUE(tree_.filter(device_r(), "cam"));
    EXPECT_EQ(shown_names(shop_), (std::vector<std::string>{"cam1", "Yard"}));
    EXPECT_FALSE(door_.is_valid());
    EXPECT_EQ(tree_.get_all_device_count(), 2);
    EXPECT_EQ(tree_.get_all_device_at(0), cam1_);
    EXPECT_EQ(tree_.get_all_device_at(1), cam3_);
    EXPECT_FALSE(tree_.get_all_device_at(2).valid());

    EXPECT_TRUE(tree_.filter(device_r(), "CAM"));  // case matters
    EXPECT_EQ(tree_.get_all_device_count(), 0);
    EXPECT_EQ(root().get_children_count(), 0);

    // Each filter sets the flags anew: the search before had hidden everything, and Yard still
    // comes back.
    EXPECT_TRUE(tree_.filter(device_r(), "Yard"));  // a group matches by itself
    EXPECT_TRUE(yard_.is_valid());
    // The match of a group covers the group and the ones above it, not the devices inside.
    EXPECT_FALSE(cam3_.is_valid());
    EXPECT_EQ(tree_.get_all_device_count(), 0);

    EXPECT_TRUE(tree_.filter(device_r(), "D2"));  // a device matches by its serial too
    EXPECT_EQ(tree_.get_all_device_at(0), door_);

    EXPECT_TRUE(tree_.filter(device_r(), nullptr));  // no text: everything again
    EXPECT_EQ(tree_.get_all_device_count(), 3);
    EXPECT_EQ(shown_names(shop_), (std::vector<std::string>{"cam1", "door", "Yard"}));
}

TEST_F(filter_test, a_device_with_an_empty_name_or_serial_always_matches) {
    device(14, nullptr, shop_, true, "XX");
    device(15, "nameless serial", shop_, true, nullptr);
    tree_.filter(device_r(), "zzz");
    // The text zzz is in none of these names and serials. The first device passes for its missing
    // name, the other for its missing serial.
    EXPECT_EQ(shown_names(shop_), (std::vector<std::string>{"", "nameless serial"}));
    EXPECT_EQ(tree_.get_all_device_count(), 2);
}

TEST_F(filter_test, filtering_one_node_touches_only_its_children) {
    cam3_.set_valid(false);
    // Given a node, filter judges its direct children: door matches, cam1 and Yard do not.
    EXPECT_TRUE(tree_.filter(shop_, "door"));
    EXPECT_EQ(shown_names(shop_), (std::vector<std::string>{"door"}));
    EXPECT_FALSE(cam3_.is_valid()) << "deeper nodes keep their flags";

    device_manager_r empty(bio_new);
    // False means that there was nothing to filter; a search without a match, such as CAM above,
    // returns true.
    EXPECT_FALSE(empty.filter(device_r(), "x")) << "a tree without children";
    empty.reset();
}

TEST_F(order_test, shown_devices_are_numbered_depth_first_in_list_order) {
    device_r g1 = group(1, "G1");
    device_r d1 = device(11, "d1", g1);
    device_r d2 = device(12, "d2", g1);
    device_r d3 = device(13, "d3");
    device_r g2 = group(2, "G2");
    device_r g3 = group(3, "G3", g2);
    device_r d4 = device(14, "d4", g3);
    device_r d5 = device(15, "d5", g2, false, nullptr, NODE_TYPE_CHANNEL_DEVICE);
    d5.get_channel(1);
    d5.get_channel(2);
    // A group's devices are numbered where the group stands: G1 gives 0 and 1, d3 is 2, and G3 is
    // listed in G2 before d5, so d4 is 3 and d5 is 4. Groups and channels get no number.
    const std::vector<device_r> all{d1, d2, d3, d4, d5};
    ASSERT_EQ(tree_.get_all_device_count(), 5);
    for (uint32_t i = 0; i < all.size(); ++i) EXPECT_EQ(tree_.get_all_device_at(i), all[i]) << i;
    EXPECT_FALSE(tree_.get_all_device_at(5).valid());
    EXPECT_FALSE(tree_.get_all_device_at(0x80000000u).valid());

    d2.set_valid(false);
    EXPECT_EQ(tree_.get_all_device_count(), 4);
    // Hiding d2 moves the later numbers down by one: d3 from 2 to 1, d5 from 4 to 3.
    EXPECT_EQ(tree_.get_all_device_at(1), d3);
    EXPECT_EQ(tree_.get_all_device_at(3), d5);
}

}  // namespace
}  // namespace cloud::test
