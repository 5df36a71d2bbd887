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

namespace kxv {

struct read_block;

// Bytes a slice takes in front of its data for the tag: the block's address and the kind.
inline constexpr size_t k_slice_tag = sizeof(void*) + 1;

// Zero bytes every block keeps after its capacity, and after the bytes of each load: a decoder
// may read this far past a frame's data (libavcodec's input padding).
inline constexpr size_t k_block_slack = 64;

// A block of `capacity` bytes (plus the slack) of which its creator holds `holds` counts; null
// without memory. A reader holds many and gives one to each slice it hands out, so that handing
// out writes nothing shared; only giving a slice back does.
read_block* block_create(size_t capacity, uint32_t holds);
unsigned char* block_bytes(read_block* b);
// True when the holder of `holds` counts is the block's only holder: no slice of it is alive.
bool block_held_only_by(const read_block* b, uint32_t holds);
void block_hold_more(read_block* b, uint32_t holds);
// Gives up `holds` counts; the last one frees the block.
void block_release(read_block* b, uint32_t holds);

// Hands out the bytes at `data`, which lie in the block at least `k_slice_tag` bytes after its
// start, as a frame buffer for `frame_free`: the tag is written in front of them (those bytes
// are the caller's no more) and the slice takes one of the caller's counts.
char* block_slice(read_block* b, unsigned char* data);

}  // namespace kxv
