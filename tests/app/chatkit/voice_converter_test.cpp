// WAV and AMR-NB voice files: sizes of converted files, the WAV chunks the reader walks, and
// received AMR files that are cut, damaged or not AMR at all.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <string>

#include "chatkit/vk_voice_converter.h"

namespace kx::app {
namespace {

// Builds small WAV and AMR files as bytes in memory, writes them to a temporary directory, runs
// the converters on them, and checks the returned frame counts and the bytes that come out. The
// expected numbers rest on one frame being 160 samples at 8000 Hz, which is 20 ms: 320 bytes as
// 16-bit PCM and 32 bytes as an AMR frame of type 7. The byte helpers feed the file builders, and
// the fixture's two conversion helpers carry those files through disk, so damaged input takes the
// same path as good input.
QByteArray le32(quint32 v) {
    QByteArray b(4, 0);
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}
QByteArray le16(quint16 v) {
    // The low bytes come first, so the first two of the four are the 16-bit value.
    return le32(v).left(2);
}
quint32 read32(const QByteArray& b, int at) {
    quint32 v = 0;
    // Without the quint8 step a byte of 0x80 or more could be sign-extended and set all the higher
    // bits of the result.
    for (int i = 0; i < 4; ++i) v |= quint32(quint8(b[at + i])) << (8 * i);
    return v;
}

// A 440 Hz tone of `samples` samples, 16-bit mono.
QByteArray tone(int samples) {
    QByteArray pcm;
    // The sample goes through qint16 before quint16, because converting a negative double straight
    // to an unsigned type is undefined.
    for (int i = 0; i < samples; ++i)
        pcm += le16(quint16(qint16(8000 * std::sin(2 * M_PI * 440 * i / 8000.0))));
    return pcm;
}

// A plain 44-byte-header WAV, with an optional chunk between "fmt " and "data".
QByteArray wavFile(const QByteArray& pcm, const QByteArray& extraChunk = {}) {
    // PCM, one channel, 8000 Hz, 16000 bytes a second, 2 bytes a sample, 16 bits. The header says
    // this whatever the samples are; tests with other layouts pass the channels and bits to the
    // converter as arguments.
    QByteArray fmt = le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
    QByteArray body = QByteArray("WAVE") + "fmt " + le32(quint32(fmt.size())) + fmt + extraChunk +
                      "data" + le32(quint32(pcm.size())) + pcm;
    // The RIFF size leaves out its own first 8 bytes, so it is the length of the body alone.
    return QByteArray("RIFF") + le32(quint32(body.size())) + body;
}

// Each test gets a new fixture object and so an empty directory. Within one test the helpers reuse
// the same in and out names, so a second conversion meets the output of the first.
class VoiceFiles : public ::testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const QString& p, const QByteArray& bytes) {
        QFile f(p);
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray read(const QString& p) {
        QFile f(p);
        // A file that cannot be opened reads as empty, so check the size before indexing into the
        // result.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    int toAmr(const QByteArray& wav) {
        write(path("in.wav"), wav);
        return wav_file_to_amr_file(QFile::encodeName(path("in.wav")).constData(),
                                    QFile::encodeName(path("out.amr")).constData(), 1, 16);
    }
    int toWav(const QByteArray& amr, std::string* error = nullptr) {
        write(path("in.amr"), amr);
        return amr_file_to_wav_file(QFile::encodeName(path("in.amr")).constData(),
                                    QFile::encodeName(path("out.wav")).constData(), error);
    }
    QByteArray twoSecondsOfAmr() {
        // ASSERT cannot be used in a function that returns a value. 16000 samples / 160 = 100
        // frames.
        EXPECT_EQ(toAmr(wavFile(tone(16000))), 100);
        return read(path("out.amr"));
    }
    QTemporaryDir dir;
};

TEST_F(VoiceFiles, TwoSecondsGiveTheAmrAndWavSizes) {
    const QByteArray amr = twoSecondsOfAmr();
    // The 6-byte magic, then 100 frames of one header byte and 31 speech bytes.
    ASSERT_EQ(amr.size(), 6 + 100 * 32);
    EXPECT_TRUE(amr.startsWith("#!AMR\n"));
    EXPECT_EQ(quint8(amr[6]), 0x3C);  // frame type 7 with the quality bit
    ASSERT_EQ(toWav(amr), 100);
    const QByteArray wav = read(path("out.wav"));
    // The written header is 12 + 8 + 20 + 8 = 48 bytes, four more than wavFile() makes, because
    // its "fmt " chunk holds 20 bytes. That puts "data" at 40 and the samples at 48.
    ASSERT_EQ(wav.size(), 48 + 100 * 320);
    EXPECT_TRUE(wav.startsWith("RIFF"));
    // 48 + 32000 - 8 = 32040.
    EXPECT_EQ(read32(wav, 4), 32040u);
    EXPECT_EQ(wav.mid(8, 8), QByteArray("WAVEfmt "));
    EXPECT_EQ(read32(wav, 16), 20u);
    EXPECT_EQ(read32(wav, 24), 8000u);
    EXPECT_EQ(wav.mid(40, 4), QByteArray("data"));
    EXPECT_EQ(read32(wav, 44), 32000u);
    // The decoded tone is sound, not silence.
    qint64 energy = 0;
    for (int i = 48; i + 1 < wav.size(); i += 2)
        energy += std::abs(qint16(quint8(wav[i]) | wav[i + 1] << 8));
    // This is the mean absolute sample. A sine of amplitude 8000 averages about 5093, so 1000
    // leaves room for the lossy codec.
    EXPECT_GT(energy / 16000, 1000);
}

TEST_F(VoiceFiles, TheVoiceConverterFrontAnswersZeroOnSuccess) {
    write(path("a.wav"), wavFile(tone(1600)));
    // Here 0 means success and 1 failure, while the functions beneath return a frame count with 0
    // for failure.
    EXPECT_EQ(VKVoiceConverter::wavToAmr(path("a.wav"), path("a.amr")), 0);
    EXPECT_EQ(VKVoiceConverter::isAMRFile(path("a.amr")), 1);
    EXPECT_EQ(VKVoiceConverter::isAMRFile(path("a.wav")), 0);
    EXPECT_EQ(VKVoiceConverter::amrToWav(path("a.amr"), path("b.wav")), 0);
    EXPECT_EQ(read(path("b.wav")).size(), 48 + 10 * 320);
    // A path outside ASCII works too.
    write(path("语音.wav"), wavFile(tone(320)));
    EXPECT_EQ(VKVoiceConverter::wavToAmr(path("语音.wav"), path("语音.amr")), 0);
    EXPECT_EQ(VKVoiceConverter::amrToWav(path("missing.amr"), path("c.wav")), 1);
    EXPECT_FALSE(QFile::exists(path("c.wav")));
}

TEST_F(VoiceFiles, MagicChecks) {
    // The length is given because the text holds a zero byte, where the constructor would
    // otherwise stop.
    write(path("id3.mp3"), QByteArray("ID3\x03\x00", 5));
    // Five bytes, one short of the magic with its line feed.
    write(path("short"), QByteArray("#!AMR"));
    EXPECT_EQ(VKVoiceConverter::isMP3File(path("id3.mp3")), 1);
    EXPECT_EQ(VKVoiceConverter::isMP3File(path("short")), 0);
    EXPECT_EQ(VKVoiceConverter::isAMRFile(path("short")), 0);
    EXPECT_EQ(VKVoiceConverter::isAMRFile(path("none")), 0);
}

TEST_F(VoiceFiles, TheIncompleteTailOfTheSamplesIsDropped) {
    // 161 samples fill one frame and leave one over.
    EXPECT_EQ(toAmr(wavFile(tone(161))), 1);
    EXPECT_EQ(read(path("out.amr")).size(), 6 + 32);
}

TEST_F(VoiceFiles, AChunkBeforeTheDataIsSkippedBySize) {
    const QByteArray list = QByteArray("LIST") + le32(10) + QByteArray(10, 'x');
    EXPECT_EQ(toAmr(wavFile(tone(3200), list)), 20);
}

TEST_F(VoiceFiles, WavFilesThatCannotBeConvertedLeaveNothing) {
    // Less than one frame, no data chunk, a chunk running past the end, no file.
    EXPECT_EQ(toAmr(wavFile(tone(100))), 0);
    EXPECT_FALSE(QFile::exists(path("out.amr")));
    // 12 + 8 + 16 = 36 bytes, so the cut falls just before "data".
    EXPECT_EQ(toAmr(wavFile(QByteArray()).left(36)), 0);
    EXPECT_FALSE(QFile::exists(path("out.amr")));
    EXPECT_EQ(toAmr(QByteArray("RIFF") + le32(4) + "WAVE" + "fmt " + le32(0xFFFFFF00u)), 0);
    EXPECT_EQ(wav_file_to_amr_file(QFile::encodeName(path("none.wav")).constData(),
                                   QFile::encodeName(path("out.amr")).constData(), 1, 16),
              0);
    EXPECT_FALSE(QFile::exists(path("out.amr")));
}

TEST_F(VoiceFiles, EightBitAndStereoInputIsWidenedAndMixed) {
    QByteArray stereo;
    // 320 pairs mix down to 320 samples, or 2 frames; read as mono they would give 4.
    for (int i = 0; i < 320; ++i) stereo += le16(1000) + le16(quint16(qint16(-1000)));
    write(path("s.wav"), wavFile(stereo));
    EXPECT_EQ(wav_file_to_amr_file(QFile::encodeName(path("s.wav")).constData(),
                                   QFile::encodeName(path("s.amr")).constData(), 2, 16),
              2);
    write(path("e.wav"), wavFile(QByteArray(480, char(0x90))));
    // 480 one-byte samples make 3 frames; read as 16-bit they would be 240 samples and give only
    // 1.
    EXPECT_EQ(wav_file_to_amr_file(QFile::encodeName(path("e.wav")).constData(),
                                   QFile::encodeName(path("e.amr")).constData(), 1, 8),
              3);
    EXPECT_EQ(wav_file_to_amr_file(QFile::encodeName(path("e.wav")).constData(),
                                   QFile::encodeName(path("e.amr")).constData(), 3, 16),
              0);
}

TEST_F(VoiceFiles, ACutLastFrameIsDropped) {
    const QByteArray amr = twoSecondsOfAmr();
    // 22 of the last frame's 32 bytes remain.
    EXPECT_EQ(toWav(amr.left(amr.size() - 10)), 99);
    EXPECT_EQ(read(path("out.wav")).size(), 48 + 99 * 320);
}

TEST_F(VoiceFiles, BytesBetweenFramesAreSkipped) {
    const QByteArray amr = twoSecondsOfAmr();
    // Stray bytes and a frame of another type between two frames.
    QByteArray mixed = amr.left(6 + 32) + QByteArray("\x01\x02\x03", 3) + amr.mid(6 + 32);
    // The count stays at 100, so the added bytes cost neither neighbouring frame.
    EXPECT_EQ(toWav(mixed), 100);
}

struct DamagedAmr {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    QByteArray bytes;
};

// VoiceFiles is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class DamagedAmrFiles : public VoiceFiles, public ::testing::WithParamInterface<DamagedAmr> {};

TEST_P(DamagedAmrFiles, EndWithAnErrorAndNoWavFile) {
    std::string error;
    EXPECT_EQ(toWav(GetParam().bytes, &error), 0);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(QFile::exists(path("out.wav")));
}

// One frame takes speechBytes + 1 bytes. The frame type sits in bits 3 to 6 of the header: 0x4C >>
// 3 is 9.
QByteArray frames(quint8 header, int speechBytes, int count) {
    QByteArray b("#!AMR\n");
    for (int i = 0; i < count; ++i) b += char(header) + QByteArray(speechBytes, char(0x55));
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedAmrFiles,
    ::testing::Values(
        DamagedAmr{"NoMagic", QByteArray("#!AMR-WB\n") + QByteArray(64, 0)},
        DamagedAmr{"MagicWithoutLineFeed", QByteArray("#!AMR") + QByteArray(64, 0x3C)},
        DamagedAmr{"OnlyTheMagic", QByteArray("#!AMR\n")},
        DamagedAmr{"FirstFrameCut", QByteArray("#!AMR\n\x3C\x01\x02", 9)},
        // Frame types 9 to 14 are in no voice file.
        DamagedAmr{"ReservedFrameType", frames(0x4C, 31, 4)},
        DamagedAmr{"UnusedFrameType", frames(0x74, 31, 4)},
        // One good frame, then more than a second of bytes with no frame header.
        DamagedAmr{"NoFrameForTooLong",
                   frames(0x3C, 31, 1) + QByteArray(4000, char(0x11)) + frames(0x3C, 31, 1).mid(6)},
        DamagedAmr{"Empty", QByteArray()}),
    [](const auto& info) { return std::string(info.param.name); });

// These frames take 1, 6 and 13 bytes with their header, and each counts as one, even when it
// carries no speech.
TEST_F(VoiceFiles, NoDataAndComfortNoiseFramesDecode) {
    EXPECT_EQ(toWav(frames(0x7C, 0, 5)), 5);   // frame type 15, no data
    EXPECT_EQ(toWav(frames(0x44, 5, 3)), 3);   // frame type 8, comfort noise
    EXPECT_EQ(toWav(frames(0x04, 12, 3)), 3);  // the lowest rate
}

}  // namespace
}  // namespace kx::app
