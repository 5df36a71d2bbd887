/*
 * Exercises a counted buffer made of a chain of blocks, where a block either points at raw bytes
 * or nests another buffer. A typical test builds a chain over the shared text, reads it back
 * through the iterator and compares segment lengths, bytes and totals. Later tests follow
 * ownership: who frees the bytes, when a nested buffer loses a reference, and which arguments are
 * refused. The fixture counts live buffers after each test, so a test has to release each
 * reference it created or took.
 */
#include "runtime/buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/memory.h"
#include "runtime/retained.h"
#include "test_support.h"

namespace {

// Reads a buffer back from `start` as its list of segment lengths and the bytes in order.
struct walk_t {
    std::vector<int> segments;
    std::string bytes;
};
// Asks for the segment at the current position and advances by its full length, so each round
// lands on the start of the next block. The buffer is borrowed: no reference is taken for the
// caller to give back.
walk_t walk(buffer* b, int start = 0) {
    walk_t w;
    buffer_iterator it(b, start);
    for (;;) {
        char* data = nullptr;
        int len = 0;
        it.segment(&data, &len);
        // The end shows as a null data pointer. A start position past the total ends here in the
        // first round, with both lists empty.
        if (!data) break;
        w.segments.push_back(len);
        w.bytes.append(data, static_cast<size_t>(len));
        it.advance(len);
    }
    EXPECT_TRUE(it.at_end());
    return w;
}

// Bytes that live for the whole test program (borrowed blocks).
const std::string kText = "abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

// The block points into kText and copies nothing, so from + len must stay within its 62
// characters. The caller owns the one reference and has to release it.
buffer* raw(int from, int len) {
    buffer* b = buffer::create_empty();
    EXPECT_EQ(buffer::append_bytes(b, kText.data() + from, len), bio_ok);
    return b;
}

class buffer_test : public ::testing::Test {
protected:
    // A buffer still counted here means a test left out a release, or a nesting buffer kept its
    // reference to a nested one.
    void TearDown() override { EXPECT_EQ(type_counter_t<buffer>::count(), 0); }
};

TEST_F(buffer_test, empty_buffer_is_at_end_at_once) {
    buffer* b = buffer::create(nullptr, 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->total, 0);
    buffer_iterator it(b, 0);
    EXPECT_TRUE(it.at_end());
    // Both out-values start with something other than the expected result, so the checks prove
    // that segment() wrote null and 0 itself.
    char* data = reinterpret_cast<char*>(1);
    int len = 7;
    it.segment(&data, &len);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(len, 0);
    it.segment(nullptr, nullptr);  // either out-pointer may be null
    buffer::release(b);
}

// Chains built from raw and nested blocks, and what reading them from a start position yields.
TEST_F(buffer_test, segment_tables) {
    struct row {
        const char* name;
        std::function<buffer*()> build;
        int start;
        std::vector<int> segments;
        std::string bytes;
    };
    auto raw12_nested100 = [] {
        buffer* outer = raw(0, 12);
        buffer* body = buffer::create_empty();
        std::string* hundred = new std::string(100, 'x');
        // The block gets the string as its context and deletes it through the free function.
        // Nothing else here frees it, and the data pointer stays valid because the string is never
        // changed.
        buffer::append_data(
            body, hundred->data(), 100, 0, [](void* s) { delete static_cast<std::string*>(s); },
            hundred);
        buffer::append_buffer(outer, body);
        // Appending took a reference of its own, so the nested buffer lives on inside outer after
        // this release. Without it the count would never reach zero.
        buffer::release(body);
        return outer;
    };
    auto raw12_nested_4_6 = [] {
        buffer* outer = raw(0, 12);
        buffer* body = raw(12, 4);
        // Filled before it is nested, so outer adds a body of 10 bytes to its own 12.
        buffer::append_bytes(body, kText.data() + 16, 6);
        buffer::append_buffer(outer, body);
        buffer::release(body);
        return outer;
    };
    // [a:3][ [b:2][ [c:4] ] [d:1] ][e:5]: a nested buffer whose last block is nested, with
    // further blocks behind it at each level.
    auto deep = [] {
        // The pieces take neighbouring ranges of kText: a is 0 to 2, b 3 to 4, c 5 to 8, d 9 and e
        // 10 to 14. Read in the right order they give the first 15 characters, so a block visited
        // too early or too late shows up in the bytes.
        buffer* inner = raw(5, 4);   // c
        buffer* middle = raw(3, 2);  // b
        buffer::append_buffer(middle, inner);
        buffer* wrapper = buffer::create_empty();
        buffer::append_buffer(wrapper, middle);
        buffer::append_bytes(wrapper, kText.data() + 9, 1);  // d
        buffer* outer = raw(0, 3);                           // a
        buffer::append_buffer(outer, wrapper);
        buffer::append_bytes(outer, kText.data() + 10, 5);  // e
        // Each nested buffer is now held just by the one around it, so releasing outer has to take
        // down the whole tree.
        buffer::release(inner);
        buffer::release(middle);
        buffer::release(wrapper);
        return outer;
    };
    auto with_empty_blocks = [] {
        buffer* b = raw(0, 2);
        // A raw block of length 0 and then a nested buffer without blocks: neither may yield a
        // segment or stop the walk before the 3 bytes behind them.
        buffer::append_bytes(b, kText.data() + 2, 0);
        buffer* empty = buffer::create_empty();
        buffer::append_buffer(b, empty);
        buffer::release(empty);
        buffer::append_bytes(b, kText.data() + 2, 3);
        return b;
    };
    auto with_begin = [] {
        buffer* b = buffer::create_empty();
        // Length 4 with begin 6 covers characters 6 to 9 of kText. Reading from position 1
        // therefore starts at character 7 and yields 3 bytes.
        buffer::append_data(b, const_cast<char*>(kText.data()), 4, 6, nullptr, nullptr);
        return b;
    };
    // Start positions count across nesting levels. Start 14 skips the 12 raw bytes and 2 of the
    // nested 4, leaving segments of 2 and 6. In the deep chain, start 6 passes a and b (3 + 2) and
    // one byte of c, leaving 3, 1 and 5.
    const row rows[] = {
        {"raw 12 + nested 100",
         raw12_nested100,
         0,
         {12, 100},
         kText.substr(0, 12) + std::string(100, 'x')},
        {"raw 12 + nested [4, 6]", raw12_nested_4_6, 0, {12, 4, 6}, kText.substr(0, 22)},
        {"start inside the nested 4", raw12_nested_4_6, 14, {2, 6}, kText.substr(14, 8)},
        {"start at the nested start", raw12_nested_4_6, 12, {4, 6}, kText.substr(12, 10)},
        {"deep nesting", deep, 0, {3, 2, 4, 1, 5}, kText.substr(0, 15)},
        {"deep, start in the innermost", deep, 6, {3, 1, 5}, kText.substr(6, 9)},
        {"start beyond the total", raw12_nested_4_6, 99, {}, ""},
        {"empty blocks are stepped over", with_empty_blocks, 0, {2, 3}, kText.substr(0, 5)},
        {"a block's begin offsets its bytes", with_begin, 1, {3}, kText.substr(7, 3)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        buffer* b = r.build();
        walk_t w = walk(b, r.start);
        EXPECT_EQ(w.segments, r.segments);
        EXPECT_EQ(w.bytes, r.bytes);
        buffer::release(b);
    }
}

TEST_F(buffer_test, totals_add_up_and_advance_clamps) {
    buffer* b = raw(0, 12);
    // 50 bytes from offset 12 reach exactly to the end of kText, so position n in the buffer is
    // also character n of the text.
    buffer* body = raw(12, 100 - 50);
    buffer::append_buffer(b, body);
    buffer::release(body);
    EXPECT_EQ(b->total, 62);

    buffer_iterator it(b, 0);
    it.advance(1000);
    EXPECT_EQ(it.position(), 62);
    EXPECT_TRUE(it.at_end());
    // A negative step moves back, here across the end into the nested block: 62 - 5 = 57, which is
    // offset 45 in the body, with 5 bytes left.
    it.advance(-5);
    EXPECT_EQ(it.position(), 57);
    char* data;
    int len;
    it.segment(&data, &len);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(data, kText.data() + 12 + 45);
    // Stepping back too far stops at 0 and has to leave the nested buffer again, so the next
    // segment is the outer raw block.
    it.advance(-1000);
    EXPECT_EQ(it.position(), 0);
    it.segment(&data, &len);
    EXPECT_EQ(data, kText.data());
    EXPECT_EQ(len, 12);
    // Stopping inside a block yields its remainder: 12 - 3 = 9 bytes, starting 3 further on.
    it.advance(3);
    it.segment(&data, &len);
    EXPECT_EQ(data, kText.data() + 3);
    EXPECT_EQ(len, 9);
    buffer::release(b);
}

TEST_F(buffer_test, create_owns_its_bytes) {
    auto* bytes = static_cast<char*>(mem_alloc_zero(16));
    std::memcpy(bytes, "owned", 5);
    // The buffer takes over the allocation, so the test must not free it. The length counts all 16
    // bytes, not just the 5 written.
    buffer* b = buffer::create(bytes, 16);
    EXPECT_EQ(b->total, 16);
    EXPECT_EQ(walk(b).segments, std::vector<int>{16});
    EXPECT_EQ(buffer::release(b), 0);  // ASan reports a leak if the bytes were not freed
}

// One allocation holds head, block record and bytes: it reads, nests and appends like any other
// buffer, its spare bytes do not count, and release frees it once (ASan would see a double free
// or a leak).
TEST_F(buffer_test, embedded_buffer_reads_nests_and_frees_like_any_other) {
    char* bytes = nullptr;
    // Asks for 10 counted bytes and 1 spare. The spare one leaves room for the terminator at index
    // 10, which the total leaves out.
    buffer* b = buffer::create_embedded(10, 1, &bytes);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(bytes, nullptr);
    std::memcpy(bytes, "0123456789", 10);
    bytes[10] = '\0';
    EXPECT_EQ(b->total, 10);
    // The added bytes form a second block behind the embedded one, borrowed from kText.
    buffer::append_bytes(b, kText.data(), 3);
    EXPECT_EQ(walk(b).bytes, "0123456789abc");
    buffer* frame = raw(0, 2);
    buffer::append_buffer(frame, b);
    // The count drops from 2 to 1 because frame still nests b. Releasing frame then takes the last
    // reference.
    EXPECT_EQ(buffer::release(b), 1);
    EXPECT_EQ(walk(frame).bytes, "ab0123456789abc");
    EXPECT_EQ(buffer::release(frame), 0);

    buffer* empty = buffer::create_embedded(0, 0, &bytes);
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(walk(empty).segments.empty());
    EXPECT_EQ(buffer::release(empty), 0);

    // A refused request returns null and also clears the out-pointer, so no address from an
    // earlier call is left in it.
    EXPECT_EQ(buffer::create_embedded(-1, 0, &bytes), nullptr);
    EXPECT_EQ(bytes, nullptr);
    // The length alone fits an int, but one spare byte on top does not.
    EXPECT_EQ(buffer::create_embedded(INT32_MAX, 1, &bytes), nullptr);
}

TEST_F(buffer_test, releasing_a_nesting_buffer_drops_one_reference_of_the_nested) {
    buffer* body = raw(0, 4);
    buffer* frame = raw(4, 2);
    buffer::append_buffer(frame, body);
    EXPECT_EQ(body->count, 2);
    EXPECT_EQ(buffer::release(frame), 0);
    EXPECT_EQ(body->count, 1) << "still held by its owner";
    EXPECT_EQ(walk(body).bytes, kText.substr(0, 4));
    EXPECT_EQ(buffer::release(body), 0);
}

TEST_F(buffer_test, borrowed_block_is_never_freed) {
    char stack_bytes[8] = "borrow";
    buffer* b = buffer::create_empty();
    buffer::append_bytes(b, stack_bytes, 6);
    buffer::release(b);  // freeing stack memory would crash under ASan
    EXPECT_STREQ(stack_bytes, "borrow");
}

TEST_F(buffer_test, free_function_runs_once_per_block_in_chain_order) {
    std::vector<int> freed;
    struct ctx_t {
        std::vector<int>* freed;
        int id;
    } c1{&freed, 1}, c2{&freed, 2};
    auto record = [](void* c) {
        auto* ctx = static_cast<ctx_t*>(c);
        ctx->freed->push_back(ctx->id);
    };
    buffer* b = buffer::create_empty();
    // Both blocks borrow the same bytes but carry different contexts, so the recorded ids tell the
    // order in which the blocks were freed.
    buffer::append_data(b, const_cast<char*>(kText.data()), 3, 0, record, &c1);
    buffer::append_data(b, const_cast<char*>(kText.data()), 3, 0, record, &c2);
    // With two references the first release returns 1 and must not run a free function. The second
    // reaches 0 and runs both.
    buffer::retain(b);
    EXPECT_EQ(buffer::release(b), 1);
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(buffer::release(b), 0);
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
}

// A refused append must leave the chain untouched, which the total of 4 and the single segment
// confirm at the end. For the overflow case, 4 + INT32_MAX does not fit the int total.
TEST_F(buffer_test, bad_lengths_are_refused) {
    buffer* b = raw(0, 4);
    char byte = 0;
    EXPECT_EQ(buffer::append_bytes(b, &byte, -1), bio_err_invalid_argument);
    EXPECT_EQ(buffer::append_data(b, &byte, 1, -2, nullptr, nullptr), bio_err_invalid_argument);
    EXPECT_EQ(buffer::append_bytes(b, &byte, INT32_MAX), bio_err_invalid_argument)
        << "total overflow";
    EXPECT_EQ(buffer::append_buffer(b, b), bio_err_invalid_argument)
        << "a buffer cannot nest itself";
    EXPECT_EQ(buffer::append_buffer(b, nullptr), bio_err_invalid_argument);
    EXPECT_EQ(buffer::create(&byte, -1), nullptr);
    EXPECT_EQ(b->total, 4);
    EXPECT_EQ(walk(b).segments, std::vector<int>{4});
    buffer::release(b);
}

TEST_F(buffer_test, retained_buffer_holds_a_reference) {
    buffer* b = raw(0, 4);
    {
        // Built from a plain pointer, the holder adds its own reference, 1 to 2, and gives it back
        // when the scope ends.
        retained<buffer*> held(b);
        EXPECT_EQ(b->count, 2);
    }
    EXPECT_EQ(b->count, 1);
    buffer::release(b);
}

TEST_F(buffer_test, link_blocks_appends_at_the_end) {
    buffer_block_t* a = buffer::new_block(buffer_block_raw, nullptr, 1, 0, nullptr, nullptr);
    buffer_block_t* b = buffer::new_block(buffer_block_raw, nullptr, 2, 0, nullptr, nullptr);
    buffer_block_t* c = buffer::new_block(buffer_block_raw, nullptr, 3, 0, nullptr, nullptr);
    EXPECT_EQ(buffer::link_blocks(nullptr, a), a);
    EXPECT_EQ(buffer::link_blocks(a, b), a);
    // Passing the head again makes the function walk past b to find the end. The head is returned
    // unchanged, except for an empty chain, where the new block becomes the head.
    EXPECT_EQ(buffer::link_blocks(a, c), a);
    EXPECT_EQ(a->next, b);
    EXPECT_EQ(b->next, c);
    // These blocks never belonged to a buffer, so no release reaches them and each one is freed by
    // hand.
    mem_free(a);
    mem_free(b);
    mem_free(c);
}

}  // namespace
