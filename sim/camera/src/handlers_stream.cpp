// Stream commands: live video (0x101, stop 0x103, stream request 0x104), live audio (0x201,
// stop 0x203), talk (0x301, frames 0x302, close 0x303) and remote playback (0x702, stop 0x705).
#include "answers.h"
#include "audio_payloads.h"
#include "camera_core.h"
#include "camera_session.h"
#include "frame_sources.h"

namespace kx::sim {

namespace {

// Whether a stream open's script has the stream start before its answer.
bool streams_before_answer(camera_connection_t& c, const received_frame_t& f) {
    const answer_t* script = c.scripted(low16(f.header.code));
    return script && script->messages_before_answer > 0 && !script->silent;
}

// Answers a stream open and starts its stream (status 0, not scripted off); `make` builds the
// stream's pusher. A script with messages_before_answer starts the stream first and answers after
// that many of its messages; a refusal then stops it.
template <class Make>
void serve_open(camera_connection_t& c, const received_frame_t& f, std::string body, uint16_t code,
                uint32_t key, Make make) {
    const answer_t* script = c.scripted(low16(f.header.code));
    if (streams_before_answer(c, f)) {
        const bool keeps = script->status == 0 && script->start_stream;
        const bool streams_on = !keeps && script->keeps_streaming;
        std::shared_ptr<pusher_t> pusher = make();
        std::weak_ptr<camera_connection_t> weak =
            std::static_pointer_cast<camera_connection_t>(c.shared_from_this());
        pusher->call_after(script->messages_before_answer,
                           [weak, f, body = std::move(body), code, key, keeps, streams_on] {
                               auto conn = weak.lock();
                               if (!conn || !conn->is_open()) return;
                               conn->answer(f, body);
                               if (streams_on)
                                   conn->keep_streams(code, key);
                               else if (!keeps)
                                   conn->stop_stream(code, key);
                           });
        c.start_stream(code, key, std::move(pusher));
        return;
    }
    auto status = c.answer(f, std::move(body));
    if (status && *status == 0 && (!script || script->start_stream))
        c.start_stream(code, key, make());
}

std::shared_ptr<pusher_t> make_pusher(camera_connection_t& c, frame_source_t source,
                                      push_pace_t pace) {
    auto self = std::static_pointer_cast<camera_connection_t>(c.shared_from_this());
    return std::make_shared<pusher_t>(self, std::move(source), pace);
}

stream_ids_t ids_of(camera_connection_t& c, const received_frame_t& f, int channel,
                    int stream_type) {
    return {c.version(), f.header.reply_id, static_cast<uint16_t>(channel),
            static_cast<uint16_t>(stream_type)};
}

void on_live_video(camera_session_t& s, const received_frame_t& f) {
    auto& c = as_connection(s);
    int channel = body_int(f.body, "Channel");
    int stream_type = body_int(f.body, "StreamType");
    c.set_video_reply_id(f.header.reply_id);
    const auto& streams = c.config().stream_video;
    const auto own = streams.find(stream_type);
    const video_t video = own != streams.end() ? own->second : c.config().video;
    const bool batches = !streams_before_answer(c, f);  // the answer goes between two messages
    serve_open(
        c, f, live_video_answer_body(video, channel), code::live_video, c.stream_key(f, channel),
        [&] {
            static const std::vector<clip_frame_t> no_clip;  // synthetic frames need none
            const auto& clip = video.frame_bytes ? no_clip
                               : video.clip      ? clip_for(*video.clip)
                                                 : c.core().clip(video.clip_path);
            auto stream = live_video_source(video, clip, ids_of(c, f, channel, stream_type));
            auto pusher = make_pusher(c, std::move(stream.source),
                                      {video.push_fps, video.max_frames, video.close_after});
            pusher->set_key_request(std::move(stream.key_request));
            if (batches && stream.write_frame && video.push_fps == 0 && video.close_after == 0)
                pusher->set_frame_writer(std::move(stream.write_frame));
            return pusher;
        });
}

// The stream request: the device answers and goes on from a key frame, so a recording that
// starts now begins with a picture.
void on_video_stream_request(camera_session_t& s, const received_frame_t& f) {
    auto& c = as_connection(s);
    if (c.answer(f, {}) == 0u) c.request_key_frames(code::live_video);
}

void on_live_audio(camera_session_t& s, const received_frame_t& f) {
    auto& c = as_connection(s);
    int channel = body_int(f.body, "Channel");
    const audio_t audio = c.config().audio;
    serve_open(c, f, live_audio_answer_body(audio, channel), code::live_audio,
               c.stream_key(f, channel), [&] {
                   return make_pusher(
                       c, live_audio_source(audio, ids_of(c, f, channel, 0)),
                       {audio.push_fps == 50 ? audio_frames_per_second(audio.type) : audio.push_fps,
                        audio.max_frames, 0});
               });
}

void on_playback(camera_session_t& s, const received_frame_t& f) {
    auto& c = as_connection(s);
    int channel = body_int(f.body, "Channel");
    const playback_t p = c.config().playback;
    serve_open(c, f, playback_answer_body(p), code::playback, c.stream_key(f, channel), [&] {
        auto source = playback_source(p, c.core().clip({}), ids_of(c, f, channel, 1),
                                      body_int64(f.body, "PlayTime"));
        return make_pusher(c, std::move(source), {p.push_fps, 0, 0});
    });
}

// The stop of a stream opened by `opening`: version 2 names the stream by reply id; a version 1
// stop names none and ends every stream of that kind.
command_handler_t stop_of(uint16_t opening) {
    return [opening](camera_session_t& s, const received_frame_t& f) {
        auto& c = as_connection(s);
        const answer_t* script = c.scripted(low16(f.header.code));
        if (script && script->keeps_streaming) {
            c.keep_streams(opening, c.version() == 2 ? std::optional<uint32_t>(f.header.reply_id)
                                                     : std::nullopt);
            c.answer(f, {});
            return;
        }
        if (c.version() == 2)
            c.stop_stream(opening, f.header.reply_id);
        else
            c.stop_streams(opening);
        if (opening == code::playback && c.config().playback.end_on_stop)
            c.send({code::playback_end, 0, 0, c.version() == 2 ? f.header.reply_id : 0}, {});
        c.answer(f, {});
    };
}

void ignore(camera_session_t&, const received_frame_t&) {}

}  // namespace

void register_stream_handlers(camera_core_t& core) {
    core.handlers[code::live_video] = on_live_video;
    core.handlers[code::video_stop] = stop_of(code::live_video);
    core.handlers[code::video_stream_request] = on_video_stream_request;
    core.handlers[code::live_audio] = on_live_audio;
    core.handlers[code::audio_stop] = stop_of(code::live_audio);
    core.handlers[code::talk] = answer_without_body;
    core.handlers[code::talk_frame] = ignore;  // recorded; a device plays them, it does not answer
    core.handlers[code::talk_stop] = answer_without_body;
    core.handlers[code::playback] = on_playback;
    core.handlers[code::playback_stop] = stop_of(code::playback);
}

}  // namespace kx::sim
