// The frame ring, the PCM player and the microphone recorder: the ring's full test keeps one
// slot free and grows its slots to the entries; the player plays silence when it has nothing,
// drops input above 200 waiting entries and plays an entry longer than its buffers whole; the
// recorder hands over 20 ms buffers of 320 bytes.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QTest>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/virtual_audio_device.h"
#include "video/audio_player.h"
#include "video/audio_recorder.h"
#include "video/cyscle_buffer.h"

using namespace kx::app;

namespace {

constexpr int bound = 5000;  // ms any awaited condition has to come true in

// Byte k is the low eight bits of index * 7 + k, so a buffer can be rebuilt from its index and
// size for comparison. Entry 1 starts with 7 and entry 2 with 14. The first byte comes round again
// after 256 indexes, so tests that use more than that also vary the size.
QByteArray entry(int index, int size) {
    QByteArray bytes(size, '\0');
    for (int k = 0; k < size; ++k) bytes[k] = char((index * 7 + k) & 0xFF);
    return bytes;
}

}  // namespace

TEST(CyscleBuffer, HoldsOneEntryLessThanItsSlotsAndGivesThemBackInOrder) {
    KXCyscleBuffer ring(120, 2048);
    for (int i = 0; i < 119; ++i) {
        // Sizes run from 100 to 218 bytes, well under the 2048 of a slot, so this test is about
        // counting and order and not about growth.
        const QByteArray e = entry(i, 100 + i);
        ASSERT_TRUE(ring.enqueue(e.constData(), e.size())) << "entry " << i;
    }
    EXPECT_EQ(ring.count(), 119);
    EXPECT_TRUE(ring.isFull());
    const QByteArray refused = entry(119, 10);
    EXPECT_FALSE(ring.enqueue(refused.constData(), refused.size())) << "the 120th is refused";
    EXPECT_EQ(ring.count(), 119);
    for (int i = 0; i < 119; ++i) {
        qint64 length = 0;
        const uint8_t* bytes = ring.dequeue(&length);
        ASSERT_NE(bytes, nullptr);
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), int(length)), entry(i, 100 + i));
    }
    // Starts at 7 so that the 0 below shows the empty ring wrote the length, and did not just
    // leave it alone.
    qint64 length = 7;
    EXPECT_EQ(ring.dequeue(&length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(CyscleBuffer, GrowsASlotForALongEntryAndKeepsItsStorage) {
    KXCyscleBuffer ring(4, 2048);
    const QByteArray big = entry(3, 10000);
    ASSERT_TRUE(ring.enqueue(big.constData(), big.size()));
    // At least 10000, because the test leaves open how far beyond the entry a slot may grow.
    EXPECT_GE(ring.slotSize(0), 10000);
    qint64 length = 0;
    const uint8_t* bytes = ring.dequeue(&length);
    ASSERT_EQ(length, 10000);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), int(length)), big);
    // Three more turn the ring round to slot 0 again, which keeps its grown storage.
    const QByteArray small = entry(4, 50);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ring.enqueue(small.constData(), small.size()));
    // The three have to come out before the next goes in: four slots hold three entries, so a
    // fourth enqueue would be refused.
    for (int i = 0; i < 3; ++i) ASSERT_NE(ring.dequeue(&length), nullptr);
    ASSERT_TRUE(ring.enqueue(small.constData(), small.size()));
    EXPECT_GE(ring.slotSize(0), 10000);
    // Growth belongs to one slot. Slot 1 has held just 50 bytes and stays at its first size.
    EXPECT_EQ(ring.slotSize(1), 2048);
}

TEST(CyscleBuffer, EachEntryCarriesItsTag) {
    KXCyscleBuffer ring(4, 16);
    const char bytes[3] = {1, 2, 3};
    ASSERT_TRUE(ring.enqueue(bytes, 3, 1));
    ASSERT_TRUE(ring.enqueue(bytes, 2));
    ASSERT_TRUE(ring.enqueue(bytes, 1, 7));
    qint64 length = 0;
    int tag = -1;
    ASSERT_NE(ring.dequeue(&length, &tag), nullptr);
    EXPECT_EQ(tag, 1);
    ASSERT_NE(ring.dequeue(&length, &tag), nullptr);
    EXPECT_EQ(tag, 0) << "no tag given";
    ASSERT_NE(ring.dequeue(&length, &tag), nullptr);
    EXPECT_EQ(tag, 7);
    // The tag still holds 7 from the entry before, so the 0 shows that an empty dequeue resets the
    // tag as well as the length.
    EXPECT_EQ(ring.dequeue(&length, &tag), nullptr);
    EXPECT_EQ(tag, 0);
}

TEST(CyscleBuffer, RefusesWhatItCannotStoreAndEmptiesOnReset) {
    KXCyscleBuffer ring(8, 16);
    const char byte = 1;
    EXPECT_FALSE(ring.enqueue(nullptr, 4));
    EXPECT_FALSE(ring.enqueue(&byte, 0));
    EXPECT_FALSE(ring.enqueue(&byte, -5));
    // One byte stands behind the pointer, so the ring has to refuse the length before it copies.
    // The cast comes before the shift because an int can't be shifted by 40.
    EXPECT_FALSE(ring.enqueue(&byte, qint64(1) << 40)) << "a length no frame has";
    ASSERT_TRUE(ring.enqueue(&byte, 1));
    ASSERT_TRUE(ring.enqueue(&byte, 1));
    ring.reset();
    EXPECT_EQ(ring.count(), 0);
    qint64 length = 3;
    EXPECT_EQ(ring.dequeue(&length), nullptr);
    EXPECT_EQ(length, 0);
}

TEST(CyscleBuffer, AWaitingConsumerWakesForAnEntryOrAWake) {
    KXCyscleBuffer ring(8, 16);
    std::thread producer([&] {
        // Most likely once the consumer waits; either way the wait returns with the entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const char b = 9;
        ring.enqueue(&b, 1);
    });
    // True means that an entry is there. The wait does not take it out, which is why the dequeue
    // below still finds it.
    EXPECT_TRUE(ring.waitForEntry(std::chrono::milliseconds(bound)));
    producer.join();
    qint64 length = 0;
    ASSERT_NE(ring.dequeue(&length), nullptr);

    std::atomic<bool> returned{false};
    std::thread consumer([&] {
        ring.waitForEntry(std::chrono::milliseconds(60 * 1000));
        returned = true;
    });
    // This may run before the consumer has begun to wait. The test relies on a wake that lasts
    // until rearm(), otherwise the join could take the full minute.
    ring.wake();
    consumer.join();
    EXPECT_TRUE(returned);
    EXPECT_FALSE(ring.waitForEntry(std::chrono::milliseconds(60 * 1000)))
        << "woken until rearmed: returns at once, empty";
    ring.rearm();
    // Rearmed and still empty, the ring lets the wait run its 10 ms and then reports false for the
    // timeout.
    EXPECT_FALSE(ring.waitForEntry(std::chrono::milliseconds(10)));
}

TEST(CyscleBuffer, OneProducerAndOneConsumerLoseAndReorderNothing) {
    KXCyscleBuffer ring(16, 64);
    constexpr int n = 20000;
    std::thread producer([&] {
        for (int i = 0; i < n;) {
            // Sizes go from 1 to 300 bytes over slots of 64, so slots also grow while both threads
            // are at work. Size and first byte together repeat after 19200 entries, so a lost or
            // swapped neighbour fails the comparison.
            const QByteArray e = entry(i, 1 + i % 300);
            // The index moves on when the ring took the entry. A full ring makes the producer
            // yield and offer the same entry again.
            if (ring.enqueue(e.constData(), e.size()))
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int next = 0;
    while (next < n) {
        if (!ring.waitForEntry(std::chrono::milliseconds(bound))) break;
        qint64 length = 0;
        const uint8_t* bytes = ring.dequeue(&length);
        if (!bytes) continue;
        ASSERT_EQ(QByteArray(reinterpret_cast<const char*>(bytes), int(length)),
                  entry(next, 1 + next % 300));
        // Counts entries that arrived and matched, so it also names the entry expected next. A
        // wait that runs out ends the loop early and leaves it short of n.
        ++next;
    }
    producer.join();
    EXPECT_EQ(next, n);
}

// Gives each test a virtual output of its own, shared with the player under test. The tests feed
// the player and then search the device's played bytes, so what one test played can't show up in
// another.
class AudioPlayerTest : public testing::Test {
protected:
    std::shared_ptr<platform::VirtualAudioDevice> device =
        std::make_shared<platform::VirtualAudioDevice>();

    // True once `bytes` were played in one piece.
    bool waitForPlayed(const QByteArray& bytes) {
        // The search wants one unbroken run, so silence slipped in between two parts of an entry
        // makes the wait fail.
        return QTest::qWaitFor([&] { return device->played().contains(bytes); }, bound);
    }
};

TEST_F(AudioPlayerTest, PlaysSilenceWhileItHasNothing) {
    KXAudioPlayer player(16, 8000, 1, device);
    // 320 bytes are 20 ms here: 8000 samples a second of 2 bytes on one channel make 16000 bytes a
    // second.
    player.startWithEmptyDataSize(320);
    ASSERT_TRUE(player.isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return device->played().size() >= 320 * 8; }, bound));
    // Taken once, because the output keeps running: two calls to played() could differ in size and
    // spoil the comparison.
    const QByteArray played = device->played();
    EXPECT_EQ(played.count('\0'), played.size()) << "nothing but silence";
    player.stop();
    EXPECT_FALSE(player.isRunning());
}

TEST_F(AudioPlayerTest, PlaysAnEntryLongerThanItsBuffersWhole) {
    KXAudioPlayer player(16, 8000, 1, device);
    player.startWithEmptyDataSize(320);
    QByteArray block(4096, '\0');
    // Values run from 1 to 251 and leave out 0, so filler silence can't pass for part of the
    // block. With buffers of 1650 bytes the block needs three: 1650, 1650 and 796.
    for (int k = 0; k < block.size(); ++k) block[k] = char(1 + k % 251);
    ASSERT_TRUE(player.enqueueData(block.constData(), block.size()));
    ASSERT_TRUE(waitForPlayed(block)) << "4096 bytes over buffers of 1650, in one piece";
    const QByteArray after(1024, char(0x55));
    ASSERT_TRUE(player.enqueueData(after.constData(), after.size()));
    ASSERT_TRUE(waitForPlayed(after));
    const QByteArray played = device->played();
    EXPECT_LT(played.indexOf(block), played.indexOf(after)) << "in the order given";
}

TEST_F(AudioPlayerTest, DropsInputAbove200WaitingEntriesAndWhileStopped) {
    KXAudioPlayer player(16, 8000, 1, device);
    const QByteArray e(320, char(3));
    EXPECT_FALSE(player.enqueueData(e.constData(), e.size())) << "before the start";
    // Started again after the output let go of its buffers: nothing is played back to the
    // player, so the entries wait.
    player.start();
    player.dispose();
    player.start();
    int accepted = 0;
    for (int i = 0; i < 260; ++i) accepted += player.enqueueData(e.constData(), e.size()) ? 1 : 0;
    // Entries may be played while we queue; whatever was taken, at most 201 ever wait.
    EXPECT_LE(player.waitingEntries(), KXAudioPlayer::kMaxWaiting + 1);
    // If nothing is played meanwhile, 201 entries are taken and 59 refused.
    EXPECT_LT(accepted, 260) << "some were dropped";
    player.stop();
    EXPECT_EQ(player.waitingEntries(), 0) << "the stop empties the ring";
    EXPECT_FALSE(player.enqueueData(e.constData(), e.size())) << "after the stop";
}

TEST_F(AudioPlayerTest, TheExact201stWaitingEntryIsTheLastTaken) {
    KXAudioPlayer player(16, 8000, 1, device);
    player.start();
    player.dispose();  // no buffer comes back from the output: what is queued waits
    player.start();
    const QByteArray e(160, char(5));
    // The limit is tested before an entry is added. The 201st finds 200 waiting, which is not
    // above the limit, and goes in; the next finds 201 and is dropped.
    for (int i = 0; i < 201; ++i)
        ASSERT_TRUE(player.enqueueData(e.constData(), e.size())) << "entry " << i;
    EXPECT_EQ(player.waitingEntries(), 201);
    EXPECT_FALSE(player.enqueueData(e.constData(), e.size())) << "with 201 waiting";
    player.resetAudioData();
    EXPECT_EQ(player.waitingEntries(), 0);
    // No new start is needed: resetAudioData() empties the ring and leaves the player running.
    EXPECT_TRUE(player.enqueueData(e.constData(), e.size()));
}

TEST_F(AudioPlayerTest, ARestartedPlayerPlaysAgain) {
    KXAudioPlayer player(16, 8000, 1, device);
    player.startWithEmptyDataSize(320);
    player.stop();
    player.start();
    // Non-zero bytes, so that finding them proves the restarted player played the entry and not
    // its silence.
    const QByteArray block(600, char(0x21));
    ASSERT_TRUE(player.enqueueData(block.constData(), block.size()));
    EXPECT_TRUE(waitForPlayed(block));
}

namespace {
// Collects what the recorder delivers. The callback and the test's polling may run on different
// threads, so both lists are touched under the lock. The last argument is taken as the length in
// bytes.
struct Capture : KXAudioRecorderDelegate {
    std::mutex lock;
    QList<int> sizes;
    QByteArray bytes;
    void KXAudioQueueInputBufferingCallack(KXAudioRecorder*, const char* buffer, qint64,
                                           int numberPackets) override {
        std::lock_guard guard(lock);
        sizes << numberPackets;
        bytes.append(buffer, numberPackets);
    }
    int count() {
        std::lock_guard guard(lock);
        return sizes.size();
    }
};
}  // namespace

TEST(AudioRecorder, DeliversTwentyMillisecondBuffersOf320Bytes) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    device->setInputTone(400, 8000);
    // Declared before the recorder, so it is destroyed after it and the recorder's delegate
    // pointer stays valid throughout.
    Capture capture;
    KXAudioRecorder recorder(device);
    recorder.setAudioRecorderDelegate(&capture);
    recorder.initAudioRecorder();
    recorder.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return capture.count() >= 10; }, bound));
    recorder.stop();
    const int stopped = capture.count();
    {
        // The lock is let go at the end of this block, because count() takes the same mutex and
        // would deadlock if it were still held.
        std::lock_guard guard(capture.lock);
        for (int size : capture.sizes) EXPECT_EQ(size, 320);
        EXPECT_GT(capture.bytes.count('\0'), 0);
        EXPECT_LT(capture.bytes.count('\0'), capture.bytes.size()) << "the tone, not silence";
    }
    // Time enough for five more 20 ms buffers, if the recorder were still delivering.
    QTest::qWait(100);
    EXPECT_EQ(capture.count(), stopped) << "nothing after the stop";
    recorder.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return capture.count() > stopped; }, bound))
        << "a restart captures again";
    recorder.stop();
}

TEST(AudioRecorder, WorksOutBufferSizesFromTheFormat) {
    struct Case {
        KXStreamDescription format;
        double seconds;
        int maxPacket;
        int bytes;
    };
    const Case cases[] = {
        {{8000, 2, 2, 1}, 0.02, 0, 320},     // the capture format
        {{16000, 2, 2, 1}, 0.02, 0, 640},    // wide band
        {{8000, 0, 4, 2}, 0.02, 0, 320},     // no frame size: 80 packets of 4
        {{8000, 0, 0, 160}, 0.02, 38, 38},   // no packet size: the queue's largest, one packet
        {{8000, 0, 0, 1000}, 0.02, 38, 38},  // fewer frames than a packet: still one
        {{8000, 2, 2, 1}, 0.0, 0, 0},        // nothing asked
        {{8000, 2, 2, 1}, 0.0201, 0, 322},   // frames rounded up
    };
    // The frames are the rate times the seconds, rounded up: 8000 * 0.0201 is 160.8, so 161 frames
    // of 2 bytes give 322. Without a frame size, frames are divided into packets: 160 frames at 2
    // a packet are 80 packets of 4 bytes, 320. At 1000 frames a packet the division gives 0, which
    // is raised to one packet of 38.
    for (const Case& c : cases)
        EXPECT_EQ(KXAudioRecorder::ComputeRecordBufferSize(c.format, c.seconds, c.maxPacket),
                  c.bytes)
            << c.format.sampleRate << " Hz, " << c.seconds << " s";
}
