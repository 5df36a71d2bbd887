#pragma once
// The counted blocks the recording readers read into. A frame read forwards is handed out as a
// slice of its block: the caller's pointer points into the block, whose count keeps it alive
// until the last slice and the reader have let go, on whatever thread that happens.
//
// `kxv::frame_free` tells a slice from a buffer of its own by the tag in the bytes just before
// the pointer: for a slice, the record head the data came after (which the reader gives up, so
// the head needs at least `k_slice_tag` bytes); for an own buffer, a prefix of its allocation.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "media/kxv_reader.h"  // read_block, block_releaser

namespace kxv {

// Bytes a slice takes in front of its data for the tag: the block's address and the kind.
inline constexpr size_t k_slice_tag = sizeof(void*) + 1;

// Zero bytes every block keeps after its capacity, and after the bytes of each load: a decoder
// may read this far past a frame's data (libavcodec's input padding).
inline constexpr size_t k_block_slack = 64;

// A block of `capacity` bytes (plus the slack) held once by its creator; null without memory.
read_block* block_create(size_t capacity);
unsigned char* block_bytes(read_block* b);
// True while a slice of the block is alive besides the creator's hold.
bool block_shared(const read_block* b);
void block_release(read_block* b);

// Hands out the bytes at `data`, which lie in the block at least `k_slice_tag` bytes after its
// start, as a frame buffer for `frame_free`: the tag is written in front of them (those bytes
// are the caller's no more) and the block is held once more.
char* block_slice(read_block* b, unsigned char* data);

using block_hold = std::unique_ptr<read_block, block_releaser>;

}  // namespace kxv
