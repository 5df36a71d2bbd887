// Recorded movies become MP4 files: H.264 QuickTime movies are remuxed, others (motion JPEG with
// PCM sound) encoded; what is not a movie, too large or too slow fails with a reason and leaves
// no file. The movies are made here with GStreamer's own test sources.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "chatkit/vk_movie_converter.h"
#include "test_movies.h"

namespace kx::app {
namespace {

// A file that cannot be opened gives an empty array, so a missing output stops the test at its
// size check.
QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct MovieCase {
    // Becomes the last part of the test's name, where GoogleTest takes only letters, digits and
    // underscores.
    const char* name;
    // Each stream ends in "mux.", which links it to the muxer that the test names when it appends
    // the rest of the pipeline.
    const char* streams;  // the movie's streams before "qtmux"
    // Four-character code looked for anywhere in the output's bytes. "avc1" marks H.264, so
    // finding it for a motion JPEG movie shows that the video was encoded anew.
    const char* videoEntry;
    const char* audioEntry;  // null: no sound
};

class MovieConversion : public ::testing::TestWithParam<MovieCase> {
protected:
    QTemporaryDir dir;
};

TEST_P(MovieConversion, GivesAnMp4WithH264Video) {
    const QString movie = dir.filePath(QStringLiteral("capture.mov"));
    ASSERT_TRUE(
        test::runPipeline(QString::fromLatin1(GetParam().streams) +
                          QStringLiteral(" qtmux name=mux ! filesink location=\"%1\"").arg(movie)));
    const QString mp4 = vkMp4PathOf(movie);
    EXPECT_EQ(mp4, dir.filePath(QStringLiteral("capture.mp4")));
    // The limits are a size in bytes and a time: 512 << 20 is 536870912 bytes, far above these
    // one-second movies (15 frames at 15 a second).
    const auto failure = vkConvertMovieToMp4(movie, mp4, {512LL << 20, std::chrono::seconds(20)});
    // The result holds a reason only on failure. The streamed text is evaluated only when the
    // assertion fails, so an empty result is never dereferenced.
    ASSERT_FALSE(failure) << failure->toStdString();
    const QByteArray out = bytesOf(mp4);
    // An MP4 file starts with a box: four bytes of length, then four of type. The type at offset 4
    // needs at least 8 bytes.
    ASSERT_GT(out.size(), 8);
    EXPECT_EQ(out.mid(4, 4), "ftyp");
    EXPECT_NE(out.indexOf("moov"), -1);
    EXPECT_NE(out.indexOf(GetParam().videoEntry), -1);
    if (GetParam().audioEntry) EXPECT_NE(out.indexOf(GetParam().audioEntry), -1);
    EXPECT_TRUE(QFile::exists(movie));
}

INSTANTIATE_TEST_SUITE_P(
    Movies, MovieConversion,
    ::testing::Values(
        MovieCase{"h264Remuxed",
                  "videotestsrc num-buffers=15 ! video/x-raw,width=160,height=120,framerate=15/1 "
                  "! x264enc speed-preset=ultrafast ! mux.",
                  "avc1", nullptr},
        MovieCase{"jpegEncoded",
                  "videotestsrc num-buffers=15 ! video/x-raw,width=160,height=120,framerate=15/1 "
                  "! jpegenc ! mux.",
                  "avc1", nullptr},
        MovieCase{"h264AndPcm",
                  "videotestsrc num-buffers=15 ! video/x-raw,width=160,height=120,framerate=15/1 "
                  "! x264enc speed-preset=ultrafast ! mux. audiotestsrc num-buffers=10 ! "
                  "audio/x-raw,format=S16LE,"
                  "rate=8000,channels=1 ! mux.",
                  "avc1", "mp4a"},
        MovieCase{"jpegAndPcmEncoded",
                  "videotestsrc num-buffers=15 ! video/x-raw,width=160,height=120,framerate=15/1 "
                  "! jpegenc ! mux. audiotestsrc num-buffers=10 ! audio/x-raw,format=S16LE,"
                  "rate=8000,channels=1 ! mux.",
                  "avc1", "mp4a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MovieConversionFailures, EndWithAReasonAndNoFile) {
    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("notes.mov"));
    {
        // The inner block closes the file, which flushes its 4096 bytes to disk before a
        // conversion reads it.
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    }
    struct Case {
        const char* name;
        QString input;
        VKMovieConversionLimits limits;
    };
    // Empty braces take the default limits. The last case allows 4095 bytes, one fewer than the
    // text file has.
    const Case cases[] = {
        {"notAMovie", text, {}},
        {"missing", dir.filePath(QStringLiteral("gone.mov")), {}},
        {"tooLarge", text, {4095, std::chrono::minutes(1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString mp4 = vkMp4PathOf(c.input);
        const auto failure = vkConvertMovieToMp4(c.input, mp4, c.limits);
        // Must stop the test here, as the next line dereferences the reason.
        ASSERT_TRUE(failure);
        EXPECT_FALSE(failure->isEmpty());
        EXPECT_FALSE(QFile::exists(mp4));
    }
    // An MP4 path equal to the input would overwrite it.
    const QString mp4 = dir.filePath(QStringLiteral("same.mp4"));
    // The copy leaves notes.mov alone and gives an input that already has the output's name.
    QFile(text).copy(mp4);
    EXPECT_TRUE(vkConvertMovieToMp4(mp4, mp4));
    // Input and output are one file here, so removing the output after a failure would delete the
    // user's movie.
    EXPECT_TRUE(QFile::exists(mp4));
}

}  // namespace
}  // namespace kx::app
