// The camera's stream commands and pushers in both framings: live video from the clip (key
// frames in pieces) and synthetic frames, audio, talk, playback with its end signal, and the
// single-answer commands with their built and hostile bodies.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "sim/clip.h"
#include "sim/xml.h"
#include "test_util.h"

namespace kx::sim::test {
namespace {

// Opens the camera's streams through a raw client and checks each pushed frame, in both framings.
// In the Streams tests, start makes the camera and logs in, open_video or a written request opens
// a stream, and read_until skips ahead to the answer, after which frames are read singly. In
// version 2 a media body begins with 16 bytes of frame information and its header repeats the
// reply id of the open; version 1 has only the status word for the frame type. The xml helper
// builds request bodies. Other tests here cover audio, talk, playback, alarms and record lists.
std::string xml(std::initializer_list<std::pair<const char*, long long>> children) {
    xml_message_t msg;
    for (auto& [name, value] : children) msg.add(name, value);
    return msg.str() + std::string(1, '\0');  // bodies from the device side count a NUL
}

// Reads frames until one has this code (skipping heartbeat answers and other stream data).
std::optional<frame_t> read_until(raw_client_t& c, int v, uint32_t code,
                                  std::chrono::milliseconds t = 2000ms) {
    // The bound ends the search even if a stream never stops. The timeout holds for each read, not
    // for the whole search.
    for (int i = 0; i < 100000; ++i) {
        auto f = c.read_frame(v, t);
        if (!f) return std::nullopt;
        // Frames read before the match are dropped for good, so answers must be awaited in the
        // order they are sent.
        if (f->header.code == code) return f;
    }
    return std::nullopt;
}

class Streams : public ::testing::TestWithParam<int> {
protected:
    int v() const { return GetParam(); }
    // Returns void because the ASSERT macros can only be used in such functions. A test may call
    // it again once it has dropped the earlier client and camera.
    void start(camera_config_t cfg) {
        cam_ = std::make_unique<camera_sim_t>(cfg);
        client_ = logged_in_client(*cam_);
        ASSERT_TRUE(client_);
    }
    // Opens live video as the device side does: a zero heartbeat header, then the 0x101.
    void open_video(uint32_t reply_id, int channel) {
        // Both frames go out in one write, so the camera must handle the bare header and still
        // find the request behind it.
        std::string open =
            encode_header({code::heartbeat, 0, 0, 0}, v()) +
            request(v(), code::live_video, reply_id,
                    xml({{"Channel", channel}, {"StreamType", 1}, {"VideoType", 0}}));
        ASSERT_TRUE(client_->write(open));
    }
    std::unique_ptr<camera_sim_t> cam_;
    std::unique_ptr<raw_client_t> client_;
};

TEST_P(Streams, LiveVideoFromTheClipWithKeyFramesInPieces) {
    camera_config_t cfg = config_for_version(v());
    // A rate of 0 pushes frames back to back, so the test does not wait for playing time.
    cfg.video.push_fps = 0;
    cfg.video.max_frames = 200;
    // A key frame larger than this is spread over several frames of at most 1024 bytes of payload
    // each.
    cfg.video.key_piece_bytes = 1024;
    start(cfg);
    open_video(3, 0);
    auto answer = read_until(*client_, v(), reply_bit | code::live_video);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0u);
    EXPECT_EQ(answer->header.reply_id, v() == 2 ? 3u : 0u);
    TiXmlDocument doc;
    doc.Parse(answer->body.c_str());
    const TiXmlElement* video = doc.RootElement()->FirstChildElement("Video");
    ASSERT_TRUE(video);
    EXPECT_STREQ(video->Attribute("ImageWidth"), "320");
    EXPECT_STREQ(video->Attribute("GopSize"), "50");

    // Reassemble the first 60 pictures and compare them with the clip.
    const auto& clip = default_clip();
    // The loop below indexes the clip up to 60 pictures, so it must have that many.
    ASSERT_GE(clip.size(), 60u);
    std::string picture;
    size_t index = 0, pieces_of_first = 0;
    uint64_t last_ts = 0;
    // Each round reads one piece and adds it to the current picture; the index moves on only when
    // that picture is complete.
    while (index < 60) {
        auto f = client_->read_frame(v());
        ASSERT_TRUE(f);
        ASSERT_EQ(f->header.code, code::video_frame);
        std::string payload = f->body;
        // The low 16 bits of the status word hold the frame type in both versions, 1 for a key
        // frame and 0 for others.
        uint16_t type = static_cast<uint16_t>(f->header.status);
        if (v() == 2) {
            ASSERT_GE(f->body.size(), frame_info_size);
            EXPECT_EQ(f->header.reply_id, 3u);
            frame_info_t info = decode_frame_info(f->body.data());
            EXPECT_EQ(info.info_word, 1);
            EXPECT_EQ(info.stream_type, 1);
            EXPECT_EQ(info.frame_type, type);
            // Stamps may repeat, for example between pieces of one picture, but must not go back.
            EXPECT_GE(info.timestamp_ms, last_ts);
            last_ts = info.timestamp_ms;
            payload = f->body.substr(frame_info_size);
        }
        // Every piece of a key frame is marked as key, not only the first.
        EXPECT_EQ(type, clip[index].key ? 1 : 0);
        EXPECT_LE(payload.size(), clip[index].key ? 1024u : clip[index].bytes.size());
        picture += payload;
        if (index == 0) ++pieces_of_first;
        // Completion is judged by size alone: a key picture of 2500 bytes would come as 1024, 1024
        // and 452. Only then are the bytes compared and the buffer emptied for the next picture.
        if (picture.size() == clip[index].bytes.size()) {
            EXPECT_EQ(picture, clip[index].bytes) << "picture " << index;
            picture.clear();
            ++index;
        }
        ASSERT_LT(picture.size(), clip[index].bytes.size() + 1);
    }
    EXPECT_GT(pieces_of_first, 1u);  // the first key frame is bigger than one piece
}

TEST_P(Streams, SyntheticFramesArriveInOrderAndStopEndsThem) {
    camera_config_t cfg = config_for_version(v());
    cfg.video.push_fps = 0;
    cfg.video.frame_bytes = 4096;
    // With whole frames, one frame read is one picture, so the index can be checked on each.
    cfg.video.key_piece_bytes = 0;  // whole frames
    start(cfg);
    open_video(8, 2);
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::live_video));
    for (uint32_t i = 0; i < 300; ++i) {
        auto f = client_->read_frame(v());
        ASSERT_TRUE(f);
        ASSERT_EQ(f->header.code, code::video_frame);
        std::string payload = v() == 2 ? f->body.substr(frame_info_size) : f->body;
        ASSERT_EQ(payload.size(), 4096u);
        // The first three payload bytes hold the frame's index, lowest byte first; 2, 1, 0 gives 2
        // + 256 = 258. The casts keep bytes from 128 up from turning negative and filling the
        // upper bits.
        uint32_t index = static_cast<uint8_t>(payload[0]) | static_cast<uint8_t>(payload[1]) << 8 |
                         static_cast<uint8_t>(payload[2]) << 16;
        // Running to 299 goes past 255, so the second byte is tested as well.
        ASSERT_EQ(index, i);
        if (v() == 2) {
            EXPECT_EQ(decode_frame_info(f->body.data()).channel, 2);
        }
    }
    ASSERT_TRUE(client_->write(request(v(), code::video_stop, 8)));
    // Frames pushed before the stop took effect are skipped here; the silence after the answer is
    // what counts.
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::video_stop));
    EXPECT_FALSE(client_->read_frame(v(), 150ms));  // nothing after the stop's answer
}

// Back to back, whole synthetic frames go out several to a write, built from a pattern; the
// bytes must be those of the frame-by-frame path (which close_after keeps): payload, key flags
// every gop frames, reply id, channel, and time stamps 1000 / fps apart.
TEST_P(Streams, BatchedSyntheticFramesAreTheFrameByFrameBytes) {
    auto frames_of = [&](size_t close_after) {
        camera_config_t cfg = config_for_version(v());
        cfg.video.push_fps = 0;
        cfg.video.frame_bytes = 300;
        cfg.video.gop = 7;
        cfg.video.key_piece_bytes = 0;
        cfg.video.max_frames = 600;
        // The limit of 1000000 is far above the 600 frames sent, so it selects the frame-by-frame
        // path without ever closing the connection.
        cfg.video.close_after = close_after;
        start(cfg);
        open_video(9, 3);
        std::vector<frame_t> frames;
        // EXPECT is used because ASSERT cannot stand in a lambda that returns a value.
        EXPECT_TRUE(read_until(*client_, v(), reply_bit | code::live_video));
        for (int i = 0; i < 600; ++i) {
            auto f = client_->read_frame(v());
            // A short run is not reported here; the size checks after both runs catch it.
            if (!f) break;
            frames.push_back(*f);
        }
        // Both are dropped, client first, so that the next run starts with a new camera and
        // connection.
        client_.reset();
        cam_.reset();
        return frames;
    };
    const auto batched = frames_of(0);
    const auto single = frames_of(1000000);
    // Both sizes are checked before the loop, which indexes the two lists together.
    ASSERT_EQ(batched.size(), 600u);
    ASSERT_EQ(single.size(), 600u);
    for (size_t i = 0; i < batched.size(); ++i) {
        const frame_t& b = batched[i];
        const frame_t& s = single[i];
        ASSERT_EQ(b.header.code, code::video_frame) << i;
        // With a group of 7, frames 0, 7, 14 and so on are key frames.
        EXPECT_EQ(b.header.status, i % 7 == 0 ? 1u : 0u) << i;
        EXPECT_EQ(b.header.status, s.header.status) << i;
        EXPECT_EQ(b.header.reply_id, s.header.reply_id) << i;
        ASSERT_EQ(b.body.size(), s.body.size()) << i;
        if (v() == 2) {
            const auto bi = decode_frame_info(b.body.data());
            const auto si = decode_frame_info(s.body.data());
            EXPECT_EQ(bi.channel, 3);
            EXPECT_EQ(bi.frame_type, si.frame_type);
            // Stamps are taken relative to the first frame of the run, so frame 3 must stand at 3
            // * 1000 / 25 = 120 ms.
            EXPECT_EQ(bi.timestamp_ms - decode_frame_info(batched[0].body.data()).timestamp_ms,
                      i * 40);  // 25 pictures a second
            // Everything but the time stamp is the same byte for byte.
            EXPECT_EQ(b.body.substr(0, 8), s.body.substr(0, 8)) << i;
            EXPECT_EQ(b.body.substr(frame_info_size), s.body.substr(frame_info_size)) << i;
        } else {
            EXPECT_EQ(b.body, s.body) << i;
        }
    }
}

TEST_P(Streams, StreamRequestMakesTheNextPictureAKeyFrame) {
    camera_config_t cfg = config_for_version(v());
    cfg.video.push_fps = 0;
    cfg.video.frame_bytes = 500;
    // Left alone, the next key frame after the first would come 50 frames later, which leaves room
    // to see an earlier one.
    cfg.video.gop = 50;
    cfg.video.key_piece_bytes = 0;
    start(cfg);
    open_video(5, 0);
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::live_video));
    auto first = client_->read_frame(v());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->header.status, 1u);  // the stream begins with a key frame
    ASSERT_TRUE(client_->write(
        request(v(), code::video_stream_request, 6, xml({{"Channel", 0}, {"StreamType", 1}}))));
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::video_stream_request));
    // Frames pushed before the request was handled may still come; then a key frame, well
    // before the 50-frame group would have ended.
    int frames_until_key = 0;
    for (;;) {
        auto f = client_->read_frame(v());
        ASSERT_TRUE(f);
        // Anything that is not video is left out of the count.
        if (f->header.code != code::video_frame) continue;
        ++frames_until_key;
        if (f->header.status == 1u) break;
        // The count may not reach 49 without a key frame, so one that merely ends the 50-frame
        // group is not taken for the requested one.
        ASSERT_LT(frames_until_key, 49);
    }
}

TEST_P(Streams, CloseInTheMiddleOfTheStream) {
    camera_config_t cfg = config_for_version(v());
    cfg.video.push_fps = 0;
    cfg.video.frame_bytes = 1000;
    cfg.video.close_after = 10;
    start(cfg);
    open_video(1, 0);
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::live_video));
    // All ten frames must arrive complete before the close, although the test is about the
    // connection ending.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(client_->read_frame(v()));
    EXPECT_TRUE(client_->wait_closed());
}

TEST_P(Streams, RefusedOpenSendsNoFrames) {
    camera_config_t cfg = config_for_version(v());
    cfg.video.push_fps = 0;
    // Only the status is scripted. A status other than 0 must also keep the stream from starting.
    cfg.answers[code::live_video].status = 0x40900120;
    start(cfg);
    open_video(1, 0);
    auto answer = read_until(*client_, v(), reply_bit | code::live_video);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.status, 0x40900120u);
    // Frames would be pushed back to back, so 150 ms is ample time for a wrongly started stream to
    // show.
    EXPECT_FALSE(client_->read_frame(v(), 150ms));
}

// A camera's stream clips are encoded while the camera is made, not at the first stream start on
// its I/O thread, where a large encode kept the camera from answering anything for seconds.
TEST(StreamClips, AreEncodedWhenTheCameraIsMade) {
    camera_config_t cfg;
    // Sizes and lengths of their own, so that no other test of this program encodes these.
    use_main_and_sub_streams(cfg, 3, 3);
    // One clip for the general video settings, besides those set for the separate stream types
    // above.
    cfg.video.clip = clip_params_t{160, 96, 25, 3, 3, 100};
    std::vector<clip_params_t> clips = {*cfg.video.clip};
    for (const auto& [type, video] : cfg.stream_video) clips.push_back(*video.clip);
    // The general clip and two by stream type; this guards against a loop that would check fewer
    // than intended.
    ASSERT_EQ(clips.size(), 3u);
    camera_sim_t cam(cfg);
    // No client has connected by now, so the clips can only have been encoded while the camera was
    // made.
    for (const clip_params_t& clip : clips)
        EXPECT_TRUE(clip_ready(clip)) << clip.width << "x" << clip.height;
}

TEST(Streams2, TwoStreamsCarryTheirOwnReplyIdsAndChannels) {
    // Only version 2 headers carry a reply id, and that is what tells the two streams apart.
    camera_config_t cfg = config_for_version(2);
    cfg.video.push_fps = 0;
    cfg.video.frame_bytes = 500;
    cfg.video.max_frames = 50;
    camera_sim_t cam(cfg);
    auto client = logged_in_client(cam);
    ASSERT_TRUE(client);
    // Both opens go out in one write, so the two streams can run side by side on the connection.
    ASSERT_TRUE(client->write(request(2, code::live_video, 11, xml({{"Channel", 0}})) +
                              request(2, code::live_video, 12, xml({{"Channel", 1}}))));
    std::map<uint32_t, int> frames;
    // Two answers and twice 50 frames make 102. Their order is not fixed, so answers are skipped
    // wherever they fall.
    for (int i = 0; i < 102; ++i) {
        auto f = client->read_frame(2);
        ASSERT_TRUE(f);
        if (f->header.code != code::video_frame) continue;
        ++frames[f->header.reply_id];
        // Reply id 11 was opened for channel 0 and 12 for channel 1; a mixed-up frame would fail
        // here.
        EXPECT_EQ(decode_frame_info(f->body.data()).channel, f->header.reply_id == 11 ? 0 : 1);
    }
    EXPECT_EQ(frames[11], 50);
    EXPECT_EQ(frames[12], 50);
}

TEST_P(Streams, LiveAudioFrames) {
    camera_config_t cfg = config_for_version(v());
    cfg.audio.push_fps = 0;
    cfg.audio.max_frames = 5;
    start(cfg);
    ASSERT_TRUE(client_->write(request(v(), code::live_audio, 6, xml({{"Channel", 1}}))));
    auto answer = read_until(*client_, v(), reply_bit | code::live_audio);
    ASSERT_TRUE(answer);
    TiXmlDocument doc;
    doc.Parse(answer->body.c_str());
    EXPECT_STREQ(doc.RootElement()->FirstChildElement("Audio")->Attribute("Type"), "5");
    for (int i = 0; i < 5; ++i) {
        auto f = client_->read_frame(v());
        ASSERT_TRUE(f);
        EXPECT_EQ(f->header.code, code::audio_frame);
        // The payload is 160 bytes in both versions; version 2 adds 16 bytes of frame information.
        EXPECT_EQ(f->body.size(), v() == 2 ? 176u : 160u);
        if (v() == 2) {
            frame_info_t info = decode_frame_info(f->body.data());
            // The info word is 4 for audio, where the video frames above have 1.
            EXPECT_EQ(info.info_word, 4);
            EXPECT_EQ(info.channel, 1);
            EXPECT_EQ(f->header.reply_id, 6u);
        }
    }
    // The stream has already sent its five frames, yet the stop must still be answered.
    ASSERT_TRUE(client_->write(request(v(), code::audio_stop, 6)));
    EXPECT_TRUE(read_until(*client_, v(), reply_bit | code::audio_stop));
}

TEST_P(Streams, TalkCameraMovementAndAlarmsAreAnsweredAndRecorded) {
    start(config_for_version(v()));
    std::string talk = xml({{"Channel", 0}});
    ASSERT_TRUE(client_->write(request(v(), code::talk, 1, talk)));
    EXPECT_TRUE(read_until(*client_, v(), reply_bit | code::talk));
    ASSERT_TRUE(client_->write(request(v(), code::talk_frame, 1, std::string(160, 'a'))));
    ASSERT_TRUE(client_->write(request(v(), code::talk_stop, 1)));
    EXPECT_TRUE(read_until(*client_, v(), reply_bit | code::talk_stop));
    // The talk frame came before the stop on the same connection, so the stop's answer shows it
    // has been received and no further wait is needed. The at call throws if nothing was recorded.
    EXPECT_EQ(cam_->recorder().frames_of(code::talk_frame).at(0).body, std::string(160, 'a'));

    // The trailing NUL is part of this string, so the comparison with the recorded body covers it
    // too.
    std::string move = xml({{"Channel", 2}, {"Dir", 4}, {"Speed", 5}});
    ASSERT_TRUE(
        client_->write(request(v(), code::ptz, 2, move) + request(v(), code::ptz, 3, move)));
    EXPECT_TRUE(read_until(*client_, v(), reply_bit | code::ptz));
    // Two equal moves are two requests, and each needs its own answer.
    EXPECT_TRUE(read_until(*client_, v(), reply_bit | code::ptz));
    EXPECT_EQ(cam_->recorder().frames_of(code::ptz).at(1).body, move);

    // Built directly because the xml helper takes only numbers and could not add an empty element.
    xml_message_t arm;
    arm.add("AreaID", 3);
    arm.add_empty("Expand");
    ASSERT_TRUE(client_->write(request(v(), code::alarm_arm, 4, arm.str())));
    auto a = read_until(*client_, v(), reply_bit | code::alarm_arm);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->header.reply_id, v() == 2 ? 4u : 0u);
    // The empty element must be recorded as it was written.
    EXPECT_NE(cam_->recorder().frames_of(code::alarm_arm).at(0).body.find("<Expand />"),
              std::string::npos);
}

TEST_P(Streams, AreaInformationWithAHostileSensorCount) {
    camera_config_t cfg = config_for_version(v());
    cfg.alarm.area_started = 1;
    // The first area leaves its count unset and gets the true number, 2. The second has one sensor
    // but a count given as text, and "-5" must be sent as it stands.
    cfg.alarm.areas = {area_t{1, "Front", 0, 0, std::nullopt, {{1, 2}, {2, 3}}},
                       area_t{2, "Back", 1, 1, std::string("-5"), {{7, 1}}}};
    start(cfg);
    ASSERT_TRUE(client_->write(request(v(), code::area_info, 1)));
    auto a = read_until(*client_, v(), reply_bit | code::area_info);
    ASSERT_TRUE(a);
    TiXmlDocument doc;
    doc.Parse(a->body.c_str());
    const TiXmlElement* area = doc.RootElement()->FirstChildElement("Area");
    ASSERT_TRUE(area);
    EXPECT_STREQ(area->Attribute("SensorNum"), "2");
    EXPECT_STREQ(area->NextSiblingElement("Area")->Attribute("SensorNum"), "-5");
    EXPECT_STREQ(doc.RootElement()->FirstChildElement("AreaStarted")->GetText(), "1");
}

TEST_P(Streams, RecordListWithAGapAndHostileCounts) {
    camera_config_t cfg = config_for_version(v());
    cfg.records.files = {record_file_t{}, record_file_t{}, record_file_t{}};
    // An absent file leaves a gap rather than moving the others up: FileInfo1 and FileInfo3 are
    // sent, FileInfo2 is not, and the total stays 3.
    cfg.records.files[1].present = false;
    // Without a value the attribute is left out altogether.
    cfg.records.files[2].record_type.reset();
    // With -1 the answer takes the channel from the request, here 4.
    cfg.records.channel = -1;
    start(cfg);
    ASSERT_TRUE(client_->write(request(v(), code::record_query, 1, xml({{"Channel", 4}}))));
    auto a = read_until(*client_, v(), reply_bit | code::record_query);
    ASSERT_TRUE(a);
    TiXmlDocument doc;
    doc.Parse(a->body.c_str());
    const TiXmlElement* root = doc.RootElement();
    EXPECT_STREQ(root->FirstChildElement("TotalCount")->GetText(), "3");
    EXPECT_STREQ(root->FirstChildElement("Channel")->GetText(), "4");
    // The element name is matched exactly as the camera sends it, so the spelling must not be
    // changed here alone.
    EXPECT_TRUE(root->FirstChildElement("MonReasult"));
    EXPECT_TRUE(root->FirstChildElement("FileInfo1"));
    EXPECT_FALSE(root->FirstChildElement("FileInfo2"));
    EXPECT_FALSE(root->FirstChildElement("FileInfo3")->Attribute("RecordType"));

    cam_->update([](camera_config_t& c) {
        // An empty text is still a value: it gives an empty element rather than the real count.
        c.records.total_count = "";
        // Given as text, the total replaces the number of configured channels.
        c.device.total_channel = "1000";
    });
    ASSERT_TRUE(
        client_->write(request(v(), code::record_query, 2) + request(v(), code::device_info, 3)));
    // The record list was asked for first and must be read first, since read_until would throw
    // away its answer while looking for the other.
    a = read_until(*client_, v(), reply_bit | code::record_query);
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find("<TotalCount />"), std::string::npos);
    a = read_until(*client_, v(), reply_bit | code::device_info);
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find("<TotalChannel>1000</TotalChannel>"), std::string::npos);
}

TEST_P(Streams, PlaybackFramesThenTheEndSignalAndStop) {
    camera_config_t cfg = config_for_version(v());
    cfg.playback.frames = 12;
    // One audio frame for every four video frames, so 12 pictures bring 3 audio frames and 15
    // frames in all.
    cfg.playback.audio_every = 4;
    start(cfg);
    ASSERT_TRUE(client_->write(request(v(), code::playback, 9, xml({{"Channel", 2}}))));
    auto a = read_until(*client_, v(), reply_bit | code::playback);
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find("Weight=\"320\""), std::string::npos);
    EXPECT_NE(a->body.find("<ContinuousTime>3600</ContinuousTime>"), std::string::npos);
    int video = 0, audio = 0;
    for (;;) {
        auto f = client_->read_frame(v());
        ASSERT_TRUE(f);
        // Checked before the code, so the end signal must carry the reply id as well.
        EXPECT_EQ(f->header.reply_id, v() == 2 ? 9u : 0u);
        // The end signal has its own code without the reply bit, and is the only way out of the
        // loop apart from a failure.
        if (f->header.code == code::playback_end) break;
        ASSERT_EQ(f->header.code, code::playback_frame);
        if (v() == 2) {
            frame_info_t info = decode_frame_info(f->body.data());
            EXPECT_EQ(info.channel, 2);
            EXPECT_EQ(info.stream_type, 1);
            (info.info_word == 4 ? audio : video)++;
        } else {
            // Version 1 tells audio by the frame type in the status word.
            (f->header.status == 5 ? audio : video)++;
        }
    }
    EXPECT_EQ(video + audio, 15);
    EXPECT_EQ(audio, 3);
    // The stop is answered even though the stream has already ended by itself.
    ASSERT_TRUE(client_->write(request(v(), code::playback_stop, 9)));
    EXPECT_TRUE(read_until(*client_, v(), reply_bit | code::playback_stop));
    EXPECT_FALSE(client_->read_frame(v(), 150ms));
}

// An open at a second begins at the key frame before it; frames keep the recording's stamps.
TEST_P(Streams, PlaybackFromASecondBeginsAtTheKeyFrameBeforeIt) {
    camera_config_t cfg = config_for_version(v());
    cfg.playback.fps = 20;
    // At 20 pictures a second this is a recording of six seconds, so second 3 lies inside it.
    cfg.playback.frames = 120;
    cfg.playback.frame_bytes = 32;
    cfg.playback.key_every = 50;
    cfg.playback.restart_at_key = true;
    start(cfg);
    // Second 3 is frame 3 * 20 = 60. With a key frame every 50, playback must go back to frame 50,
    // at 50 / 20 = 2.5 s.
    ASSERT_TRUE(client_->write(request(v(), code::playback, 9, xml({{"PlayTime", 3}}))));
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::playback));
    auto f = client_->read_frame(v());
    ASSERT_TRUE(f);
    ASSERT_EQ(f->header.code, code::playback_frame);
    EXPECT_EQ(f->header.status, 1u);  // a key frame
    // Version 2 places 16 bytes of frame information before the payload.
    const size_t info = v() == 2 ? 16 : 0;
    ASSERT_GE(f->body.size(), info + 4);
    EXPECT_EQ(static_cast<uint8_t>(f->body[info]), 50);  // frame 50 stands at 2.5 s
    if (v() == 2) {
        // The stamp counts from the start of the recording, not from the moment of the open.
        EXPECT_EQ(decode_frame_info(f->body.data()).timestamp_ms,
                  cfg.playback.first_timestamp_ms + 2500);
    }
}

TEST_P(Streams, PlaybackStopEndsAPacedStream) {
    camera_config_t cfg = config_for_version(v());
    cfg.playback.push_fps = 50;
    // At 50 a second these would last 20 seconds, so the stop arrives while the stream is still
    // running.
    cfg.playback.frames = 1000;
    start(cfg);
    ASSERT_TRUE(client_->write(request(v(), code::playback, 9, xml({{"Channel", 0}}))));
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::playback));
    // Waits for a first frame, so that the stop meets a stream that is really pushing.
    ASSERT_TRUE(read_until(*client_, v(), code::playback_frame));
    ASSERT_TRUE(client_->write(request(v(), code::playback_stop, 9)));
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::playback_stop));
    // A frame is due every 20 ms, so a stream that went on would show up well within this time.
    EXPECT_FALSE(client_->read_frame(v(), 150ms));
}

// A held open is answered only when the test lets it go, then as it would have been, stream
// and all; the camera counts what its streams push and which of them push now.
TEST_P(Streams, AHeldOpenIsAnsweredWithItsStreamWhenLetGo) {
    camera_config_t cfg = config_for_version(v());
    // Set before the camera starts, so the very first open is already held.
    cfg.answers[code::live_audio].held = true;
    start(cfg);
    ASSERT_TRUE(client_->write(request(v(), code::live_audio, 6, xml({{"Channel", 0}})) +
                               request(v(), code::device_info, 7)));
    // The request behind it is answered; the held one is not.
    auto first = read_until(*client_, v(), reply_bit | code::device_info);
    ASSERT_TRUE(first);
    // The device-information request was sent behind the open, so its answer shows that the camera
    // has passed the held one. The counters can thus be read without waiting.
    EXPECT_EQ(cam_->held_count(code::live_audio), 1u);
    EXPECT_EQ(cam_->stream_stats(code::live_audio).pushed, 0u);

    // The return value is the number of held requests let go.
    ASSERT_EQ(cam_->release_held(code::live_audio), 1u);
    EXPECT_EQ(cam_->held_count(code::live_audio), 0u);
    // Read directly rather than through read_until, because the answer must come before any audio
    // frame.
    auto answer = client_->read_frame(v());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->header.code, reply_bit | code::live_audio);
    EXPECT_EQ(answer->header.status, 0u);
    EXPECT_EQ(answer->header.reply_id, v() == 2 ? 6u : 0u);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(read_until(*client_, v(), code::audio_frame));
    // A lower bound, as the stream keeps pushing while the test reads.
    EXPECT_GE(cam_->stream_stats(code::live_audio).pushed, 3u);
    EXPECT_EQ(cam_->stream_stats(code::live_audio).running, 1u);

    ASSERT_TRUE(client_->write(request(v(), code::audio_stop, 6)));
    ASSERT_TRUE(read_until(*client_, v(), reply_bit | code::audio_stop));
    // Once the stop has been answered the stream must no longer count as running.
    EXPECT_EQ(cam_->stream_stats(code::live_audio).running, 0u);
    // Nothing is held any more, so a second release finds nothing to let go.
    EXPECT_EQ(cam_->release_held(code::live_audio), 0u);
}

TEST_P(Streams, SilenceStopsPushersUntilResumed) {
    camera_config_t cfg = config_for_version(v());
    // A frame every 5 ms, so a pause of 100 ms clearly means that pushing has stopped.
    cfg.video.push_fps = 200;
    cfg.video.frame_bytes = 100;
    start(cfg);
    open_video(2, 0);
    ASSERT_TRUE(read_until(*client_, v(), code::video_frame));
    ASSERT_TRUE(cam_->set_silent(true));
    // Takes out the frames already under way when the silence began; the loop ends at the first
    // 100 ms without one.
    while (client_->read_frame(v(), 100ms)) {
    }
    EXPECT_FALSE(client_->read_frame(v(), 100ms));
    ASSERT_TRUE(cam_->set_silent(false));
    // The stream resumes without a new open, so silence pauses it rather than ending it.
    EXPECT_TRUE(read_until(*client_, v(), code::video_frame));
}

INSTANTIATE_TEST_SUITE_P(Versions, Streams, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "v" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kx::sim::test
