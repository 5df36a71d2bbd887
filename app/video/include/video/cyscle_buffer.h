#pragma once
// A locked ring of byte slots that carries entries (video frames, PCM blocks) from a producer
// thread (a device-side callback) to a consumer thread (a display thread, an audio output).
// `capacity` slots hold at most `capacity` - 1 entries: the slot just handed out by `dequeue`
// is the one the full test keeps empty, so its bytes stay valid until the next dequeue or reset.
// Slots keep their storage between entries: once grown to the entry sizes, nothing is allocated.
//
// A consumer may wait for an entry (`waitForEntry`) instead of polling; `wake` ends such a wait
// early (a stop).
#include <QByteArray>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kx::app {

class KXCyscleBuffer {
public:
    // `capacity` slots (at least 2), each `bytesPerBuffer` zero bytes to begin with.
    KXCyscleBuffer(qint64 capacity, qint64 bytesPerBuffer);
    ~KXCyscleBuffer();
    KXCyscleBuffer(const KXCyscleBuffer&) = delete;
    KXCyscleBuffer& operator=(const KXCyscleBuffer&) = delete;

    // Copies the entry into the ring; false when the ring is full (the entry is lost) or the
    // entry cannot be stored (no bytes, a negative length, more than 64 MiB).
    // `tag` travels with the entry (a frame's type, say).
    bool enqueue(const void* bytes, qint64 length, int tag = 0);
    // The oldest entry, its length and tag; null and 0 when empty. The bytes are the slot's own,
    // valid until the next dequeue or reset.
    const uint8_t* dequeue(qint64* length, int* tag = nullptr);
    void reset();
    qint64 count() const;
    qint64 capacity() const { return capacity_; }
    bool isFull() const;
    // The current storage of a slot (for tests of its growth).
    qint64 slotSize(qint64 slot) const;

    // Waits until an entry is queued, `wake` is called or `timeout` passes; true when an entry
    // is queued.
    bool waitForEntry(std::chrono::milliseconds timeout);
    // Ends the current and the next wait at once (until `rearm`).
    void wake();
    void rearm();

private:
    const qint64 capacity_;
    std::vector<QByteArray> slots_;
    std::vector<qint64> lengths_;
    std::vector<int> tags_;
    mutable std::mutex lock_;
    std::condition_variable queued_;
    qint64 rear_ = 0;
    qint64 front_ = 0;
    qint64 count_ = 0;
    bool woken_ = false;
};

}  // namespace kx::app
