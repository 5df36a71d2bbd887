/*
 * Passes byte entries from a producer to a consumer through a fixed ring of reusable slots, all
 * guarded by one lock. enqueue copies an entry in and wakes a waiter; dequeue lends out a pointer
 * into the slot instead of copying. wake() ends waiting until rearm() is called.
 */
#include "video/cyscle_buffer.h"

#include <algorithm>
#include <cstring>

namespace kx::app {

namespace {
// An entry larger than this is no frame or PCM block of a camera: refused, never stored.
constexpr qint64 kMaxEntry = 64 * 1024 * 1024;
}  // namespace

// At least two slots, because one always stays unused: a capacity of 8 holds 7 entries.
KXCyscleBuffer::KXCyscleBuffer(qint64 capacity, qint64 bytesPerBuffer)
    : capacity_(std::max<qint64>(capacity, 2)) {
    const int initial = int(std::clamp<qint64>(bytesPerBuffer, 0, kMaxEntry));
    slots_.reserve(size_t(capacity_));
    for (qint64 i = 0; i < capacity_; ++i) slots_.emplace_back(initial, '\0');
    lengths_.assign(size_t(capacity_), 0);
    tags_.assign(size_t(capacity_), 0);
}

KXCyscleBuffer::~KXCyscleBuffer() {
    std::lock_guard guard(lock_);
    slots_.clear();
}

bool KXCyscleBuffer::enqueue(const void* bytes, qint64 length, int tag) {
    if (bytes == nullptr || length <= 0 || length > kMaxEntry) return false;
    {
        std::lock_guard guard(lock_);
        // The unused slot tells full from empty. With capacity 4, front 0 and rear 3, (3 + 1) % 4
        // is 0: full with three entries.
        if ((rear_ + 1) % capacity_ == front_) return false;
        // A 100-byte slot that gets 150 bytes grows to 250.
        QByteArray& slot = slots_[size_t(rear_)];
        // Grown by the entry's length, so a slot settles at a size that fits the stream.
        if (slot.size() < length) slot.resize(int(std::min(kMaxEntry, slot.size() + length)));
        std::memcpy(slot.data(), bytes, size_t(length));
        lengths_[size_t(rear_)] = length;
        tags_[size_t(rear_)] = tag;
        rear_ = (rear_ + 1) % capacity_;
        ++count_;
    }
    queued_.notify_one();
    return true;
}

// The pointer stays good until the next dequeue or reset. With capacity 4, taking slot 0 moves
// front to 1, and enqueue refuses at rear 0 because (0 + 1) % 4 equals front. A second consumer
// would break this.
const uint8_t* KXCyscleBuffer::dequeue(qint64* length, int* tag) {
    std::lock_guard guard(lock_);
    if (rear_ == front_) {
        if (length) *length = 0;
        if (tag) *tag = 0;
        return nullptr;
    }
    const QByteArray& slot = slots_[size_t(front_)];
    if (length) *length = lengths_[size_t(front_)];
    if (tag) *tag = tags_[size_t(front_)];
    front_ = (front_ + 1) % capacity_;
    --count_;
    return reinterpret_cast<const uint8_t*>(slot.constData());
}

// Only the indexes go back; the slots keep their grown memory.
void KXCyscleBuffer::reset() {
    std::lock_guard guard(lock_);
    rear_ = front_ = count_ = 0;
}

qint64 KXCyscleBuffer::count() const {
    std::lock_guard guard(lock_);
    return count_;
}

bool KXCyscleBuffer::isFull() const {
    std::lock_guard guard(lock_);
    return (rear_ + 1) % capacity_ == front_;
}

qint64 KXCyscleBuffer::slotSize(qint64 slot) const {
    std::lock_guard guard(lock_);
    if (slot < 0 || slot >= capacity_) return -1;
    return slots_[size_t(slot)].size();
}

// True means an entry is there; a timeout or a wake on an empty ring gives false.
bool KXCyscleBuffer::waitForEntry(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    queued_.wait_for(guard, timeout, [this] { return rear_ != front_ || woken_; });
    return rear_ != front_;
}

void KXCyscleBuffer::wake() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock, so a waiter between its check and its sleep cannot miss it.
        woken_ = true;
    }
    queued_.notify_all();
}

void KXCyscleBuffer::rearm() {
    std::lock_guard guard(lock_);
    woken_ = false;
}

}  // namespace kx::app
