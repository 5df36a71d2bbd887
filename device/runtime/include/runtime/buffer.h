#pragma once
// buffer: a reference-counted chain of byte blocks, each over bytes owned elsewhere or over
// another buffer nested inside it. Frames travel through the device side without copying: the
// header block borrows its bytes and the body buffer is nested behind it. A buffer is built by
// one owner, then only read (through buffer_iterator).
//   buffer* b = buffer::create_empty();
//   buffer::append_bytes(b, header, 12);       // borrowed: must outlive the buffer
//   buffer::append_buffer(b, body);            // nested: takes a reference on body
//   for (buffer_iterator it(b, 0);;) { char* p; int n; it.segment(&p, &n); if (!p) break;
//                                      use(p, n); it.advance(n); }
//   buffer::release(b);                        // or hold it in retained<buffer*>
#include <cstdint>
#include <vector>

using buffer_free_fn_t = void (*)(void*);

struct buffer_block_t {
    int32_t kind;  // buffer_block_raw or buffer_block_nested
    void* data;    // the bytes, or the nested buffer
    int32_t end;   // one past the block's last byte within data (nested: its total when appended)
    int32_t begin;
    buffer_free_fn_t free_fn;  // called once with free_ctx when the block goes; may be null
    void* free_ctx;
    buffer_block_t* next;
};
inline constexpr int32_t buffer_block_raw = 0;
inline constexpr int32_t buffer_block_nested = 1;

struct buffer {
    int64_t count;
    int32_t total;
    int32_t embedded;  // 1 when the first block record and its bytes share the head's allocation
    buffer_block_t* first;

    // A buffer owning data[0, len) (mem_free'd when the buffer dies). Null on a bad length.
    static buffer* create(char* data, int len);
    // A buffer of one raw block of len bytes that lives in the same allocation as the head and
    // the block record (one allocation per received frame). `spare` more bytes follow the block
    // without counting in it. *bytes receives the (uninitialised) bytes. Null on a bad length or
    // without memory. Blocks may be appended after it as to any buffer.
    static buffer* create_embedded(int len, int spare, char** bytes);
    static buffer* create_empty();
    // Appends data[begin, begin + len) as a raw block; ctx null means data. Results: 0, or
    // bio_err_invalid_argument for a negative length or begin, or a total beyond 2^31 - 1
    // (nothing is appended and free_fn is not called).
    static int append_data(buffer* b, void* data, int len, int begin, buffer_free_fn_t free_fn,
                           void* ctx);
    // Borrows data[0, len): the bytes must outlive the buffer.
    static int append_bytes(buffer* b, const void* data, int len);
    // Nests another buffer (one reference on it). A buffer cannot nest itself.
    static int append_buffer(buffer* b, buffer* nested);
    static buffer_block_t* new_block(int32_t kind, void* data, int32_t end, int32_t begin,
                                     buffer_free_fn_t free_fn, void* ctx);
    static buffer_block_t* link_blocks(buffer_block_t* chain, buffer_block_t* block);
    static int64_t retain(buffer* b);
    // Returns the count left; at 0 frees every block (free functions in chain order) and the head.
    static int32_t release(buffer* b);
    static void s_release(void* b);

    // Member forms, for retained<buffer*>.
    int64_t retain() { return retain(this); }
    int32_t release() { return release(this); }
};

// Read cursor over a buffer (takes no reference on it).
class buffer_iterator {
public:
    buffer_iterator(buffer* b, int start);
    // The contiguous bytes from the position to the end of the current raw block; null and 0 at
    // the end. Either out-pointer may be null.
    void segment(char** data, int* len);
    // Moves by n, clamped to [0, total].
    void advance(int n);
    bool at_end() const;
    int position() const { return position_; }

private:
    void seek();
    void restart();

    buffer* buf_;
    int32_t position_ = 0;
    buffer_block_t* block_ = nullptr;
    int32_t offset_ = 0;
    std::vector<buffer_block_t*> path_;  // nested blocks entered, outermost first
};
