// Audio output and input queues on the virtual device, the entry feeder, the WAV recorder and
// player, CAF files, the audio session and system sounds (heard on the virtual device).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/audio_device.h"
#include "platform/audio_file.h"
#include "platform/audio_queue.h"
#include "platform/audio_session.h"
#include "platform/caf_file.h"
#include "platform/virtual_audio_device.h"
#include "platform/wav_file.h"

namespace {

using namespace std::chrono_literals;
using platform::AudioQueueBuffer;
constexpr int bound = 5000;  // ms any awaited condition has to come true in
// At 2 bytes a frame this is 16 bytes per millisecond: a 20 ms period is 320 bytes and a 1650-byte
// buffer lasts a little over 103 ms. The sizes in the tests below rest on these numbers.
const platform::PcmFormat mono8k{8000, 1, 16};

// Bytes that are never zero, so what was played can be told from the silence around it.
QByteArray pattern(int length, int seed) {
    QByteArray out(length, '\0');
    for (int i = 0; i < length; ++i) out[i] = static_cast<char>(1 + (i * 7 + seed) % 251);
    return out;
}

// Drops zero bytes wherever they stand, not just at the ends. That suits pattern() data; real
// samples with a zero byte in them would come out shorter.
QByteArray withoutSilence(QByteArray bytes) {
    bytes.replace(QByteArray(1, '\0'), QByteArray());
    return bytes;
}

// A producer's queue of entries in the way the live player keeps them: the bytes handed out
// stay valid until the next take.
struct EntryRing {
    std::mutex mutex;
    std::deque<QByteArray> entries;
    // Holds the bytes of the entry just popped, since the deque's own element is gone after
    // pop_front().
    QByteArray current;
    // An empty ring answers {nullptr, 0}, which the feeder takes as nothing waiting. The lock
    // covers the take but not the later reading through the pointer, so the ring suits one
    // consumer: a second take replaces the bytes the first one handed out.
    std::pair<const char*, int> take() {
        std::lock_guard lock(mutex);
        if (entries.empty()) return {nullptr, 0};
        current = entries.front();
        entries.pop_front();
        return {current.constData(), current.size()};
    }
};

// A pace clock whose time moves only by the waits a paced stream asks for: each wait ends at its
// due time after a real millisecond (so that a stream does not spin), or at once on a stop.
class SteppingPaceClock : public platform::PaceClock {
public:
    time_point now() override {
        std::lock_guard guard(mutex_);
        return now_;
    }
    void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                   time_point due, const std::function<bool()>& woken) override {
        // The caller's lock is released during the wait, so whoever sets the stop condition can
        // get at it. When the condition holds, the clock does not move: a stopped stream gains no
        // time.
        if (wake.wait_for(lock, 1ms, woken)) return;
        std::lock_guard guard(mutex_);
        // A due time already past must not turn the clock back, so time only grows.
        now_ = std::max(now_, due);
    }

private:
    // Guards now_ alone. It is separate from the lock that callers pass to waitUntil(), so now()
    // can be called with or without that lock held.
    std::mutex mutex_;
    time_point now_ = time_point{} + std::chrono::hours(1);
};

// Streams started while it lives keep their pace by a stepping clock.
class SteppingPace {
public:
    // The clock goes into the timing settings shared by the whole process, so this object has to
    // exist before the queue under test starts. Declared first in a test, it is also destroyed
    // last, after the queue.
    SteppingPace() { platform::audioTiming().paceClock = clock_; }
    ~SteppingPace() { platform::audioTiming().paceClock = nullptr; }
    SteppingPace(const SteppingPace&) = delete;
    SteppingPace& operator=(const SteppingPace&) = delete;

private:
    // Initialised before the constructor's body runs, so there is a clock to hand over there.
    std::shared_ptr<SteppingPaceClock> clock_ = std::make_shared<SteppingPaceClock>();
};

// The callback only counts and does not enqueue again, so three callbacks mean that each of the
// three buffers was used up once.
TEST(AudioOutput, PlaysQueuedBuffersInOrderAtTheDevicePace) {
    SteppingPace pace;
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    std::atomic<int> played{0};
    platform::AudioOutputQueue queue(
        mono8k, [&](platform::AudioOutputQueue&, AudioQueueBuffer&) { ++played; }, device);
    ASSERT_TRUE(queue.isValid());
    QByteArray expected;
    for (int i = 0; i < 3; ++i) {
        AudioQueueBuffer* b = queue.allocateBuffer(1650);
        ASSERT_NE(b, nullptr);
        b->data = pattern(1650, i);
        b->byteSize = 1650;
        // Noted before the buffer is handed over; from the enqueue until its callback the buffer
        // belongs to the queue.
        expected += b->data;
        ASSERT_TRUE(queue.enqueueBuffer(b));
    }
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return played == 3; }, bound));
    queue.stop();
    EXPECT_FALSE(queue.isRunning());

    const QByteArray out = device->played();
    // The two checks complement each other: this one fails if a gap of silence opens between
    // buffers, the next one if anything but silence follows them.
    EXPECT_TRUE(out.startsWith(expected)) << "the three buffers first, whole and in order";
    EXPECT_EQ(withoutSilence(out), expected);
    // One period (20 ms, 320 bytes) per pull, each at its own deadline: pull k comes k periods
    // after the first by the clock the stream keeps its pace by.
    const auto pulls = device->pulls();
    // 4950 / 320 is 15.47, so the last bytes need a 16th pull, which is filled up with 170 bytes
    // of silence. The check also guards the access to pulls[0] below.
    ASSERT_GE(pulls.size(), 16u);  // 4950 bytes are 15.5 periods
    for (size_t k = 0; k < pulls.size(); ++k) {
        EXPECT_EQ(pulls[k].length, 320);
        // Pull 5 must come exactly 100 ms after pull 0. Exact equality is possible because the
        // stepping clock lands on the due times themselves; a real clock would add jitter.
        EXPECT_EQ(pulls[k].at - pulls[0].at, static_cast<int>(k) * 20ms) << "pull " << k;
    }
}

TEST(AudioOutput, RefusesBuffersItCannotPlay) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    platform::AudioOutputQueue queue(mono8k, nullptr, device);
    // Shares the device with the first queue, so a refusal of the foreign buffer can only come
    // from who allocated it.
    platform::AudioOutputQueue other(mono8k, nullptr, device);
    EXPECT_EQ(queue.allocateBuffer(0), nullptr);
    EXPECT_EQ(queue.allocateBuffer(-5), nullptr);
    AudioQueueBuffer* b = queue.allocateBuffer(1650);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->capacity(), 1650);
    b->byteSize = 1651;
    EXPECT_FALSE(queue.enqueueBuffer(b)) << "more bytes than the buffer holds";
    // Exactly the capacity is allowed; 1651 above was one byte too many.
    b->byteSize = 1650;
    EXPECT_FALSE(other.enqueueBuffer(b)) << "another queue's buffer";
    EXPECT_TRUE(queue.enqueueBuffer(b));
    // The queue was not started, so the buffer from the line before is still waiting in it and
    // this second enqueue has to be refused.
    EXPECT_FALSE(queue.enqueueBuffer(b)) << "already queued";
    EXPECT_FALSE(queue.enqueueBuffer(nullptr));

    // A sample rate of 0 does not make the constructor throw; the failure shows in isValid() and
    // start(), which callers have to check.
    platform::AudioOutputQueue badFormat(platform::PcmFormat{0, 1, 16}, nullptr, device);
    EXPECT_FALSE(badFormat.isValid());
    EXPECT_FALSE(badFormat.start());
}

TEST(AudioOutput, VolumeScalesTheSamples) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    std::atomic<int> played{0};
    platform::AudioOutputQueue queue(
        mono8k, [&](platform::AudioOutputQueue&, AudioQueueBuffer&) { ++played; }, device);
    AudioQueueBuffer* b = queue.allocateBuffer(320);
    const int16_t sample = 10000;
    // 160 samples of 2 bytes fill the 320 bytes, one period. They are copied in with memcpy
    // because the buffer is plain char storage.
    for (int i = 0; i < 160; ++i) std::memcpy(b->data.data() + 2 * i, &sample, 2);
    b->byteSize = 320;
    queue.enqueueBuffer(b);
    // Set after the buffer was queued, so the scaling has to happen on the way to the device and
    // not at the enqueue. 10000 * 0.5 gives the 5000 expected below.
    queue.setVolume(0.5);
    EXPECT_DOUBLE_EQ(queue.volume(), 0.5);
    queue.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return played == 1; }, bound));
    queue.stop();
    int16_t first;
    std::memcpy(&first, device->played().constData(), 2);
    EXPECT_EQ(first, 5000);
}

// The live player copies entries of up to 4096 bytes into buffers of 1650: every entry must
// arrive whole and in order, the long ones split over several buffers.
TEST(AudioOutput, EntriesLongerThanABufferArriveWhole) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    EntryRing ring;
    QByteArray expected;
    // Picked around the capacity of 1650: 4096 splits into 1650 + 1650 + 796, 1651 leaves a single
    // byte over, 3300 is exactly two buffers, 1650 fits exactly and 320 is shorter.
    const int sizes[] = {4096, 320, 1650, 1651, 4096, 3300};
    for (int i = 0; i < 6; ++i) {
        // A seed for each entry, so entries that change places are noticed even when they have the
        // same length, as the two of 4096 have. No lock is needed yet because the queue does not
        // exist.
        ring.entries.push_back(pattern(sizes[i], 11 * i));
        expected += ring.entries.back();
    }
    // Like the ring, the device and the flag below, the feeder is declared before the queue and so
    // destroyed after it; the callback holds references to them.
    platform::PcmEntryFeeder feeder;
    std::atomic<bool> drained{false};
    platform::AudioOutputQueue queue(
        mono8k,
        [&](platform::AudioOutputQueue& q, AudioQueueBuffer& b) {
            // Returns how many bytes it wrote, at most the capacity. An entry's remainder comes
            // out on the following calls before the ring is asked again, and 0 means that nothing
            // is left.
            b.byteSize = feeder.fill(b.data.data(), b.capacity(), [&] { return ring.take(); });
            if (b.byteSize == 0) {  // silence while nothing waits, as the player does
                std::memset(b.data.data(), 0, 320);
                b.byteSize = 320;
                drained = true;
            }
            // Enqueuing from the callback keeps the three buffers in circulation; without it the
            // queue would run out after the first round.
            q.enqueueBuffer(&b);
        },
        device);
    // The callback gets a buffer only after it was played, so the first round needs some content
    // of its own. It is silence, which withoutSilence() takes out again.
    for (int i = 0; i < 3; ++i) {
        AudioQueueBuffer* b = queue.allocateBuffer(1650);
        std::memset(b->data.data(), 0, 320);
        b->byteSize = 320;
        queue.enqueueBuffer(b);
    }
    queue.start();
    // Drained means the ring is empty; the buffers filled before still have to play.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return drained && withoutSilence(device->played()).size() >= expected.size(); },
        bound));
    queue.stop();
    const QByteArray played = withoutSilence(device->played());
    // The wait above ends at the expected size or beyond it, so bytes played twice show up here as
    // a wrong size.
    ASSERT_EQ(played.size(), expected.size());
    // Compared byte by byte so that a failure names the first wrong position instead of printing
    // two arrays of 15113 bytes.
    for (int i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], expected[i]) << "at " << i;
}

TEST(PcmEntryFeeder, SplitsLongEntriesAndNeverMixesTwo) {
    struct Case {
        int entry;
        int capacity;
        // The sizes that successive fill() calls must return, without the closing 0.
        std::vector<int> chunks;
    };
    const Case cases[] = {
        {100, 1650, {100}},      {1650, 1650, {1650}},
        {1651, 1650, {1650, 1}}, {4096, 1650, {1650, 1650, 796}},
        {4096, 4096, {4096}},
    };
    for (const Case& c : cases) {
        platform::PcmEntryFeeder feeder;
        QByteArray entry = pattern(c.entry, c.entry);
        bool given = false;
        // Hands the entry out once and then reports nothing waiting, so fill() finally returns 0
        // and ends the loop below.
        auto next = [&]() -> std::pair<const char*, int> {
            if (given) return {nullptr, 0};
            given = true;
            return {entry.constData(), entry.size()};
        };
        QByteArray out;
        std::vector<int> chunks;
        QByteArray buffer(c.capacity, '\0');
        while (int n = feeder.fill(buffer.data(), c.capacity, next)) {
            chunks.push_back(n);
            out.append(buffer.constData(), n);
            // The array is overwritten in place while the feeder may still owe the rest of it.
            // With 4096 into 1650, a feeder that kept the pointer instead of a copy would deliver
            // zeros from the second chunk on. This is also why the expected bytes are computed
            // afresh after the loop.
            entry.fill('\0');  // the producer may reuse its slot once the entry was taken
        }
        EXPECT_EQ(chunks, c.chunks) << c.entry << " into " << c.capacity;
        EXPECT_EQ(out, pattern(c.entry, c.entry));
        EXPECT_EQ(feeder.pendingBytes(), 0);
    }
    platform::PcmEntryFeeder feeder;
    QByteArray big = pattern(4096, 1);
    // The temporary target lives until the end of this statement, long enough for the fill. The
    // call writes 1650 bytes and keeps 2446 pending.
    feeder.fill(QByteArray(1650, '\0').data(), 1650, [&]() -> std::pair<const char*, int> {
        return {big.constData(), 4096};
    });
    EXPECT_EQ(feeder.pendingBytes(), 4096 - 1650);
    // Drops the pending remainder, so that it cannot turn up in front of later entries.
    feeder.reset();
    EXPECT_EQ(feeder.pendingBytes(), 0);
}

TEST(AudioInput, DeliversTwentyMillisecondBuffersOfTheTone) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    device->setInputTone(1000.0, 16000);
    std::mutex mutex;
    std::vector<std::pair<qint64, int>> deliveries;
    QByteArray captured;
    platform::AudioInputQueue queue(
        mono8k,
        [&](platform::AudioInputQueue& q, AudioQueueBuffer& b, qint64 start, int bytes) {
            {
                // The lock ends with this inner block, so the test's mutex is not held while
                // calling back into the queue.
                std::lock_guard lock(mutex);
                deliveries.emplace_back(start, bytes);
                captured.append(b.data.constData(), bytes);
            }
            q.enqueueBuffer(&b);
        },
        device);
    // 0.02 s * 8000 frames * 2 bytes = 320.
    const int size = platform::audioBufferSize(mono8k, 0.02);
    EXPECT_EQ(size, 320);
    for (int i = 0; i < 3; ++i) queue.enqueueBuffer(queue.allocateBuffer(size));
    ASSERT_TRUE(queue.start());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(mutex);
            return deliveries.size() >= 10;
        },
        bound));
    queue.stop();
    std::lock_guard lock(mutex);
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(deliveries[i].second, 320);
        // Start times count frames, not bytes: 320 bytes are 160 frames, so the third buffer
        // starts at 320. An unbroken series also shows that no input was lost in between.
        EXPECT_EQ(deliveries[i].first, static_cast<qint64>(i) * 160)
            << "sample time of buffer " << i;
    }
    // A 1 kHz tone at 8 kHz: every eighth sample repeats, the peak is the amplitude.
    int peak = 0;
    // One cycle is 8 samples, or 16 bytes, so each sample is compared with the one 16 bytes on.
    // The size and i are both even, so i + 16 < size leaves room for the whole second sample.
    for (int i = 0; i + 16 < captured.size(); i += 2) {
        int16_t a, b;
        std::memcpy(&a, captured.constData() + i, 2);
        std::memcpy(&b, captured.constData() + i + 16, 2);
        ASSERT_NEAR(a, b, 1) << "at byte " << i;
        peak = std::max(peak, std::abs(static_cast<int>(a)));
    }
    EXPECT_NEAR(peak, 16000, 1);
}

// The callback keeps its buffers, so the queue can take 3 * 320 = 960 bytes and everything the
// device pushes after that counts as dropped.
TEST(AudioInput, FeedsTheTestsSamplesThenSilenceAndCountsWhatFoundNoBuffer) {
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    // Two and a half buffers, so the change from samples to silence falls in the middle of the
    // third one.
    const QByteArray samples = pattern(800, 3);
    device->setInputSamples(samples);
    std::mutex mutex;
    QByteArray captured;
    platform::AudioInputQueue queue(
        mono8k,
        [&](platform::AudioInputQueue&, AudioQueueBuffer& b, qint64, int bytes) {
            std::lock_guard lock(mutex);
            captured.append(b.data.constData(), bytes);  // not enqueued again
        },
        device);
    for (int i = 0; i < 3; ++i) queue.enqueueBuffer(queue.allocateBuffer(320));
    queue.start();
    // Bytes are dropped once no buffer is left to take them, so a count above zero tells that all
    // three were filled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.droppedBytes() > 0; }, bound));
    queue.stop();
    std::lock_guard lock(mutex);
    ASSERT_EQ(captured.size(), 960);
    EXPECT_EQ(captured.left(800), samples);
    EXPECT_EQ(captured.mid(800), QByteArray(160, '\0'));
}

TEST(Wav, HeaderRoundTripAndBrokenFilesRefused) {
    const QByteArray pcm = pattern(640, 5);
    QByteArray file = platform::wavHeader(mono8k, 640) + pcm;
    ASSERT_EQ(platform::wavHeader(mono8k, 0).size(), platform::kWavHeaderBytes);
    auto sound = platform::parseWav(file);
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->format, mono8k);
    EXPECT_EQ(sound->pcm, pcm);

    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray longData = file;
    // Bytes 40 to 43 hold the data size, low byte first. Setting the top one turns 640 into
    // 2130707072.
    longData[43] = '\x7f';  // data chunk claims more than the file holds
    QByteArray hugeFmt = file;
    // The four bytes make the format chunk's size 0x7fffffff, the largest signed 32-bit number. A
    // reader that adds an offset to it in 32 bits would overflow and miss that the chunk runs past
    // the end.
    hugeFmt[16] = '\xff';
    hugeFmt[17] = '\xff';
    hugeFmt[18] = '\xff';
    hugeFmt[19] = '\x7f';
    QByteArray notPcm = file;
    notPcm[20] = 3;  // float samples
    QByteArray eightBit = file;
    // Bits per sample, low byte first; the 16 becomes 8 while the rest of the header stays as it
    // was.
    eightBit[34] = 8;
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not RIFF", QByteArray("RIFX") + file.mid(4)},
        {"header only", file.left(12)},
        {"data chunk past the end", longData},
        {"format chunk past the end", hugeFmt},
        {"not linear PCM", notPcm},
        {"8-bit samples", eightBit},
        {"no data chunk", file.left(36)},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_FALSE(platform::parseWav(c.bytes, &why)) << c.name;
        // Each refusal has to come with a reason as well, not just an empty result.
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}

// A CAF file of `pcm` (little-endian samples) as the phone writes one; big-endian samples when
// `littleEndian` is false.
QByteArray cafFile(const QByteArray& pcm, bool littleEndian = true, int channels = 1,
                   double rate = 8000) {
    // Numbers in the CAF headers are big-endian whatever the byte order of the samples.
    const auto be64 = [](quint64 v) {
        QByteArray b(8, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    const auto be32 = [](quint32 v) {
        QByteArray b(4, '\0');
        qToBigEndian(v, b.data());
        return b;
    };
    quint64 rateBits = 0;
    // The sample rate is stored as a 64-bit float. Copying its bits into an integer lets be64()
    // put them in file order without changing the value.
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    QByteArray samples = pcm;
    if (!littleEndian)
        for (int i = 0; i + 1 < samples.size(); i += 2) {
            // Swaps the two bytes of each sample. parseCaf() has to swap them back, so both byte
            // orders are expected to give the same pcm.
            const char low = samples[i];
            samples[i] = samples[i + 1];
            samples[i + 1] = low;
        }
    // The length is given because the text starts with a zero byte; without it the string would
    // end there and the version and flags would be missing.
    QByteArray out = QByteArray("caff") + QByteArray("\0\1\0\0", 4);
    // The 32 bytes are the rate (8), then the format id, flags, bytes per packet, frames per
    // packet, channels and bits per sample (4 each). Flag 2 marks little-endian samples. The edits
    // in the test below count their offsets from this layout.
    out += "desc" + be64(32) + be64(rateBits) + "lpcm" + be32(littleEndian ? 2 : 0) +
           be32(quint32(2 * channels)) + be32(1) + be32(quint32(channels)) + be32(16);
    // The odd length is deliberate test data: the next chunk follows directly, without padding, so
    // a reader that rounds sizes up would lose its place.
    out += "free" + be64(3) + QByteArray(3, 'x');  // a chunk the reader steps over
    // The chunk's size includes the 4-byte edit count that stands before the samples, hence 4 +
    // size.
    out += "data" + be64(quint64(4 + samples.size())) + be32(0) + samples;
    return out;
}

TEST(Caf, LinearPcmOfEitherByteOrderReadsAndBrokenFilesAreRefused) {
    const QByteArray pcm = pattern(640, 3);
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "little-endian" : "big-endian");
        const QByteArray file = cafFile(pcm, little);
        EXPECT_TRUE(platform::looksLikeCaf(file));
        auto sound = platform::parseCaf(file);
        ASSERT_TRUE(sound);
        EXPECT_EQ(sound->format, mono8k);
        EXPECT_EQ(sound->pcm, pcm);
    }
    // A stereo frame is 4 bytes and 638 / 4 is 159.5, so the reader has to cut the last half
    // frame: 159 * 4 = 636.
    auto stereo = platform::parseCaf(cafFile(pcm.left(638), true, 2, 22050));
    ASSERT_TRUE(stereo);
    EXPECT_EQ(stereo->format, (platform::PcmFormat{22050, 2, 16}));
    EXPECT_EQ(stereo->pcm.size(), 636) << "whole frames only";
    // A data chunk of unknown size runs to the end of the file.
    QByteArray toEnd = cafFile(pcm);
    // Counted back from the end: the samples, the edit count (4) and the size field itself (8).
    // Here that is 723 - 640 - 4 - 8 = 71.
    const int dataSize = toEnd.size() - pcm.size() - 4 - 8;
    // All bits set read as -1, the mark for an unknown size. It is the one negative size accepted;
    // another one is refused below.
    toEnd.replace(dataSize, 8, QByteArray(8, '\xff'));
    auto open = platform::parseCaf(toEnd);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->pcm, pcm);

    const QByteArray file = cafFile(pcm);
    const int desc = 8 + 12;  // the description's body
    QByteArray version = file;
    version[5] = 2;
    QByteArray floating = file;
    // The last byte of the flags: 2 keeps the samples little-endian and 1 marks them as floating
    // point.
    floating[desc + 15] = 3;
    QByteArray notLpcm = file;
    notLpcm.replace(desc + 8, 4, "aac ");
    QByteArray eightBit = file;
    eightBit[desc + 31] = 8;
    QByteArray noRate = file;
    noRate.replace(desc, 8, QByteArray(8, '\0'));
    QByteArray hugeChannels = file;
    // 0x7fffffff channels: multiplied by 2 bytes a sample this no longer fits a signed 32-bit
    // number, so the count has to be checked before any frame size is computed.
    hugeChannels.replace(desc + 24, 4, QByteArray("\x7f\xff\xff\xff", 4));
    QByteArray longData = file;
    // The replacement above kept the length, so toEnd is as long as file and the offset is the
    // same 71. The fourth of the eight size bytes becomes 0x7f, which adds about 545 billion
    // bytes.
    longData[toEnd.size() - pcm.size() - 4 - 8 + 3] = '\x7f';  // claims far more than is there
    QByteArray negativeChunk = file;
    // This is the size of the chunk to step over. The top bit makes it the lowest 64-bit number,
    // and a reader that simply added it to its position would move backwards.
    negativeChunk.replace(desc + 32 + 4, 8, QByteArray("\x80\0\0\0\0\0\0\0", 8));
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"empty", QByteArray()},
        {"not CAF", QByteArray("RIFF") + file.mid(4)},
        {"header only", file.left(8)},
        {"unknown version", version},
        {"float samples", floating},
        {"not linear PCM", notLpcm},
        {"8-bit samples", eightBit},
        {"no sample rate", noRate},
        {"too many channels", hugeChannels},
        {"short description", file.left(desc + 20)},
        {"data chunk past the end", longData},
        {"chunk of negative size", negativeChunk},
        {"no data chunk", file.left(desc + 32)},
        {"data before the description",
         QByteArray("caff") + QByteArray("\0\1\0\0", 4) + file.mid(file.indexOf("data"))},
    };
    for (const Case& c : cases) {
        QString why;
        EXPECT_FALSE(platform::parseCaf(c.bytes, &why)) << c.name;
        EXPECT_FALSE(why.isEmpty()) << c.name;
    }
}

TEST(AudioRecorder, WritesAWavFileOfWhatItHeardAndMetersIt) {
    QTemporaryDir dir;
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    device->setInputTone(400.0, 16384);  // half of full scale: peak -6 dB, average -9 dB
    const QString path = dir.filePath(QStringLiteral("voice.wav"));
    platform::AudioRecorder recorder(path, mono8k, device);
    recorder.setMeteringEnabled(true);
    ASSERT_TRUE(recorder.record());
    EXPECT_TRUE(recorder.isRecording());
    // 0.2 s is 3200 bytes at this format, the least the file has to hold further down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.currentTime() >= 0.2; }, bound));
    // The meter readings are refreshed by this call, so it comes before the power queries and
    // while the recording still runs.
    recorder.updateMeters();
    EXPECT_NEAR(recorder.peakPower(0), 20 * std::log10(0.5), 0.2);
    // The average is a root mean square: a sine's is its peak divided by the square root of 2, so
    // 0.5 gives about 0.354, or -9 dB.
    EXPECT_NEAR(recorder.averagePower(0), 20 * std::log10(0.5 / std::sqrt(2.0)), 0.5);
    EXPECT_EQ(recorder.averagePower(1), -160.f) << "a mono recording has one channel";
    recorder.stop();
    EXPECT_FALSE(recorder.isRecording());

    // Opened after stop(), when the header must state the final data size; parseWav() refuses one
    // that claims more than the file holds.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    auto sound = platform::parseWav(file.readAll());
    ASSERT_TRUE(sound);
    EXPECT_EQ(sound->format, mono8k);
    EXPECT_GE(sound->pcm.size(), 3200);
    // The recording consists of whole 20 ms buffers.
    EXPECT_EQ(sound->pcm.size() % 320, 0);
}

TEST(AudioRecorder, AnUnwritablePathFailsWithAReason) {
    platform::AudioRecorder recorder(QStringLiteral("/nonexistent/dir/voice.wav"), mono8k,
                                     std::make_shared<platform::VirtualAudioDevice>());
    EXPECT_FALSE(recorder.prepareToRecord());
    // Recording after a failed preparation has to fail too, and the reason must still be there
    // afterwards.
    EXPECT_FALSE(recorder.record());
    EXPECT_FALSE(recorder.error().isEmpty());
}

TEST(AudioPlayer, PlaysAFileToItsEndAndSaysSo) {
    QTemporaryDir dir;
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    const QByteArray pcm = pattern(8000 * 2 / 2, 9);  // half a second
    const QString path = dir.filePath(QStringLiteral("message.wav"));
    {
        // The block closes the file, which flushes it, before the player opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(platform::wavHeader(mono8k, static_cast<quint32>(pcm.size())) + pcm);
    }
    platform::AudioPlayer player(device);
    // Connected before play(), so the signal cannot come too early to be counted.
    QSignalSpy finished(&player, &platform::AudioPlayer::finished);
    ASSERT_TRUE(player.load(path));
    EXPECT_DOUBLE_EQ(player.duration(), 0.5);
    ASSERT_TRUE(player.play());
    EXPECT_TRUE(player.isPlaying());
    ASSERT_TRUE(finished.wait(bound));
    ASSERT_EQ(finished.size(), 1);
    EXPECT_TRUE(finished[0][0].toBool());
    EXPECT_FALSE(player.isPlaying());
    // The position stays at the end after playing and does not jump back to 0.
    EXPECT_DOUBLE_EQ(player.currentTime(), 0.5);
    EXPECT_EQ(withoutSilence(device->played()), pcm);
}

TEST(AudioPlayer, UndecodableInputIsADecodeError) {
    platform::AudioPlayer player(std::make_shared<platform::VirtualAudioDevice>());
    QSignalSpy errors(&player, &platform::AudioPlayer::decodeError);
    QString why;
    EXPECT_FALSE(player.loadData(QByteArray("#!AMR\n garbage"), &why));
    EXPECT_FALSE(why.isEmpty());
    // Checked without running the event loop, so the signal has to be emitted during loadData()
    // itself.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_FALSE(player.play());
    EXPECT_FALSE(player.load(QStringLiteral("/nonexistent.wav"), &why));
}

TEST(AudioSession, RecordPermissionIsAnsweredLaterOnTheMainThread) {
    auto& session = platform::AudioSession::shared();
    session.setRecordPermissionAnswer(false);
    // Setting the answer does not give it: the permission stays undetermined until a request is
    // answered. The session is shared by the process, so this holds only if nothing asked before
    // this test.
    EXPECT_EQ(session.recordPermission(), platform::AudioSession::RecordPermission::undetermined);
    int answers = 0;
    bool granted = true;
    QThread* thread = nullptr;
    session.requestRecordPermission([&](bool g) {
        ++answers;
        granted = g;
        thread = QThread::currentThread();
    });
    EXPECT_EQ(answers, 0) << "never answered inside the request";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answers == 1; }, bound));
    EXPECT_FALSE(granted);
    EXPECT_EQ(thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(session.recordPermission(), platform::AudioSession::RecordPermission::denied);

    session.setRecordPermissionAnswer(true);
    // granted is still false from the first answer, so the wait below can only end through this
    // second one. The callback refers to a local variable, so the test must not return before it
    // has run.
    session.requestRecordPermission([&](bool g) { granted = g; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return granted; }, bound));

    session.setCategory(platform::AudioSession::Category::playAndRecord);
    EXPECT_TRUE(session.setActive(true));
    session.overrideOutputToSpeaker(true);
    EXPECT_EQ(session.category(), platform::AudioSession::Category::playAndRecord);
    EXPECT_TRUE(session.isActive());
    EXPECT_TRUE(session.outputToSpeaker());
}

TEST(SystemSounds, PlaysAreRecordedInOrder) {
    namespace ss = platform::systemSounds;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snapshot.caf"));
    // Creates an empty file; the temporary object closes it at once. create() gives an id for it
    // all the same, so a file has to exist but need not hold a sound at that point.
    QFile(path).open(QIODevice::WriteOnly);
    ss::clearPlayed();
    // 0 stands for no sound, here because the file does not exist.
    EXPECT_EQ(ss::create(dir.filePath(QStringLiteral("missing.caf"))), 0u);
    const ss::SoundId id = ss::create(path);
    ASSERT_NE(id, 0u);
    ss::play(id);
    ss::vibrate();
    ss::play(ss::kVibrate);
    ss::dispose(id);
    ss::play(id);  // gone: nothing
    const auto played = ss::played();
    // The file's sound and two vibrations; vibrate() and playing kVibrate are recorded alike, and
    // playing the disposed id adds nothing.
    ASSERT_EQ(played.size(), 3);
    EXPECT_EQ(played[0].path, path);
    EXPECT_EQ(played[1].id, ss::kVibrate);
    EXPECT_EQ(played[2].id, ss::kVibrate);
}

// The default audio device replaced for one test, put back on every way out.
class DefaultDeviceSwap {
public:
    // The member initialiser reads the old default before the body replaces it; the other way
    // round the new device would be saved and later put back.
    explicit DefaultDeviceSwap(std::shared_ptr<platform::AudioDevice> device)
        : saved_(platform::defaultAudioDevice()) {
        platform::setDefaultAudioDevice(std::move(device));
    }
    ~DefaultDeviceSwap() { platform::setDefaultAudioDevice(saved_); }

private:
    std::shared_ptr<platform::AudioDevice> saved_;
};

TEST(SystemSounds, WavAndCafSoundsAreHeardOnTheDefaultDeviceAlsoWhenPlayedOffTheGuiThread) {
    namespace ss = platform::systemSounds;
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    DefaultDeviceSwap swap(device);
    QTemporaryDir dir;
    const QByteArray wavPcm = pattern(1600, 11);
    const QByteArray cafPcm = pattern(1200, 17);
    const QString wav = dir.filePath(QStringLiteral("beep.wav"));
    const QString caf = dir.filePath(QStringLiteral("in.caf"));
    for (const auto& [path, bytes] : {std::pair{wav, platform::wavHeader(mono8k, 1600) + wavPcm},
                                      std::pair{caf, cafFile(cafPcm)}}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const ss::SoundId wavId = ss::create(wav);
    const ss::SoundId cafId = ss::create(caf);
    ASSERT_NE(wavId, 0u);
    ASSERT_NE(cafId, 0u);
    ss::play(wavId);
    ss::dispose(wavId);  // what was read plays on
    ASSERT_TRUE(QTest::qWaitFor([&] { return withoutSilence(device->played()) == wavPcm; }, bound));

    // Cleared so that the next wait sees the second sound alone; its comparison is with everything
    // played since.
    device->clearPlayed();
    // This thread runs no event loop and is over right after the call, so the sound cannot depend
    // on it to play to its end.
    std::thread other([&] { ss::play(cafId); });
    other.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return withoutSilence(device->played()) == cafPcm; }, bound));
    ss::dispose(cafId);

    // A file that does not decode is recorded as played and heard as nothing.
    const QString broken = dir.filePath(QStringLiteral("broken.caf"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Starts with the right four letters, so it fails on what follows them and not on the file
        // type.
        f.write("caff and nothing more");
    }
    device->clearPlayed();
    ss::clearPlayed();
    const ss::SoundId brokenId = ss::create(broken);
    ss::play(brokenId);
    ss::dispose(brokenId);
    // A sound that does not come offers no condition to wait for, hence a fixed time.
    QTest::qWait(50);  // nothing is heard
    ASSERT_EQ(ss::played().size(), 1);
    EXPECT_EQ(ss::played()[0].path, broken);
    EXPECT_TRUE(withoutSilence(device->played()).isEmpty());
}

TEST(SystemSounds, AtMostTheTimingsCountPlayAtOnce) {
    namespace ss = platform::systemSounds;
    auto device = std::make_shared<platform::VirtualAudioDevice>();
    DefaultDeviceSwap swap(device);
    const ss::SystemSoundTiming saved = ss::systemSoundTiming();
    // A failed ASSERT returns from the test early; the destructor puts the timing back then too,
    // so a limit of 1 does not reach other tests.
    struct Restore {
        ss::SystemSoundTiming timing;
        ~Restore() { ss::systemSoundTiming() = timing; }
    } restore{saved};
    ss::systemSoundTiming().mostAtOnce = 1;
    // A sound left over from an earlier test would use up the single place and make the first play
    // below be skipped.
    ASSERT_TRUE(QTest::qWaitFor([] { return ss::playingCount() == 0; }, bound));
    QTemporaryDir dir;
    const QByteArray first = pattern(1600, 21);
    const QString path = dir.filePath(QStringLiteral("first.caf"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(cafFile(first));
    }
    const ss::SoundId id = ss::create(path);
    ss::play(id);
    ss::play(id);  // while the first plays: skipped
    ASSERT_TRUE(QTest::qWaitFor([&] { return withoutSilence(device->played()) == first; }, bound));
    ASSERT_TRUE(QTest::qWaitFor([] { return ss::playingCount() == 0; }, bound))
        << "the player goes once its sound is played";
    // Compared again once no player is left: a second playing that started late would by now have
    // added its bytes.
    EXPECT_EQ(withoutSilence(device->played()), first) << "heard once";
    ss::dispose(id);
}

TEST(AudioDevice, TheDefaultDeviceIsTheHeadlessOneOffscreenAndReplaceable) {
    // Setting null does not leave the process without a device; the next query gives the built-in
    // choice.
    platform::setDefaultAudioDevice(nullptr);
    auto device = platform::defaultAudioDevice();
    ASSERT_TRUE(device);
    if (qEnvironmentVariableIsEmpty("KX_AUDIO_DEVICE") &&
        QGuiApplication::platformName() == QLatin1String("offscreen")) {
        EXPECT_EQ(device->name(), QStringLiteral("headless"));
    }
    auto mine = std::make_shared<platform::VirtualAudioDevice>();
    platform::setDefaultAudioDevice(mine);
    EXPECT_EQ(platform::defaultAudioDevice(), mine);
    // Leaves the built-in choice in place, so later tests do not get this test's device.
    platform::setDefaultAudioDevice(nullptr);
}

// Without sound the app's queues still run: the headless device pulls its output and pushes
// silence at the steady pace of a real device, and stops at once.
TEST(AudioDevice, TheHeadlessDevicePullsAndPushesSilenceAtAPace) {
    platform::HeadlessAudioDevice device;
    const platform::PcmFormat format;
    std::atomic<int> pulls{0};
    std::atomic<int> pushes{0};
    std::atomic<bool> silent{true};
    auto output = device.openOutput(format, [&](char* data, qint64 length) {
        // Anything but zero would do: the input below must stay silent although the output is not,
        // so the one is not fed from the other.
        std::memset(data, 0x11, static_cast<size_t>(length));
        ++pulls;
    });
    auto input = device.openInput(format, [&](const char* data, qint64 length) {
        // The flag is only ever cleared, so a single byte that is not zero in any push is
        // remembered until the end.
        for (qint64 i = 0; i < length; ++i)
            if (data[i] != 0) silent = false;
        ++pushes;
    });
    ASSERT_TRUE(output && input);
    // A format that cannot be opened yields an empty stream pointer, which has to be checked
    // before start().
    EXPECT_FALSE(device.openOutput(platform::PcmFormat{0, 1, 16}, [](char*, qint64) {}));
    ASSERT_TRUE(output->start() && input->start());
    EXPECT_TRUE(QTest::qWaitFor([&] { return pulls >= 3 && pushes >= 3; }, 5000));
    output->stop();
    input->stop();
    EXPECT_FALSE(output->isActive());
    const int pulled = pulls;
    // Waits three periods in real time, long enough for a stream that was still running to pull
    // again and change the count.
    QTest::qWait(3 * int(platform::audioTiming().virtualPeriod.count()));
    EXPECT_EQ(pulls, pulled) << "pulled after stop";
    EXPECT_TRUE(silent);
}

}  // namespace
