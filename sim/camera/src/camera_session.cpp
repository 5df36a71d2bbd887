/*
 * Runs the camera's side of one connection. Bytes go through the parser, each whole frame is
 * recorded, and then it goes to handle_login until the login is answered and to dispatch
 * afterwards. Dispatch either calls the handler registered for the code or, when the configuration
 * scripts it, puts the request aside for release_held or a timer. Handlers answer through
 * answer(), which applies scripted replies and faults, and start pushers that live in streams_ or,
 * once detached, in kept_. The state has no lock here; work that must wait is run on the
 * connection's own executor.
 */
#include "camera_session.h"

#include "answers.h"
#include "camera_core.h"
#include "sim/login.h"

namespace kx::sim {

namespace {
constexpr uint32_t login_max_length = 64 * 1024;  // a login body is a few hundred bytes
}

// With a login required, the parser begins at version 1 with a small body limit, and answer_login
// changes both. Without one the connection counts as logged in at once, and any configured version
// other than 2 means 1.
camera_connection_t::camera_connection_t(tcp::socket socket, int id, camera_core_t& core)
    : connection_t(std::move(socket), id), core_(core), config_(core.config()) {
    if (config_->require_login) {
        parser_.set_version(1);
        parser_.set_max_length(login_max_length);
    } else {
        parser_.set_version(config_->version == 2 ? 2 : 1);
        logged_in_ = true;
    }
}

void camera_connection_t::on_bytes(std::string_view data, uint64_t read_seq) {
    // Refreshed once per read, so all frames completed by this read start from the same
    // configuration.
    config_ = core_.config();
    parser_.feed(data);
    // One read may hold several frames or a part of one. The parser keeps the rest until more
    // arrives, and a login served here can change the version used for the frames behind it.
    for (;;) {
        auto r = parser_.next();
        if (r.status == frame_parser_t::status_t::need_more) return;
        if (r.status == frame_parser_t::status_t::bad_header) {
            close();  // not this protocol: a device drops the connection
            return;
        }
        received_frame_t frame;
        frame.connection = id();
        // Version 0 in the record marks a frame that came before the login was accepted.
        frame.version = logged_in_ ? parser_.version() : 0;
        frame.header = r.header;
        frame.body = std::move(r.body);
        frame.at = steady_clock_t::now();
        frame.read_seq = read_seq;
        core_.recorder.record(frame);
        if (!is_open()) return;
        // A silent camera still reads and records, but drops the request; it is not answered when
        // the silence ends.
        if (silent_) continue;
        if (logged_in_)
            dispatch(frame);
        else
            handle_login(frame);
        // Serving a frame can close the connection, as a scripted close does; frames still in the
        // parser are then left alone.
        if (!is_open()) return;
    }
}

// Stops both the addressable streams and the detached ones, so no pusher goes on with a closed
// connection.
void camera_connection_t::on_closed() {
    for (auto& [key, pusher] : streams_) pusher->stop();
    streams_.clear();
    for (auto& [code, pusher] : kept_) pusher->stop();
    kept_.clear();
    core_.recorder.record_close(id());
    // The core's list holds this object; drop it after the current handler has finished.
    asio::post(executor(), [&core = core_, id = id()] { core.forget(id); });
}

// Settles the login in a fixed order: a wrong code closes, then come the check, the hold and the
// delay, and last the answer itself. A held login therefore ignores the configured delay.
void camera_connection_t::handle_login(const received_frame_t& frame) {
    const camera_config_t& cfg = *config_;
    if (low16(frame.header.code) != code::login) {
        close();
        return;
    }
    if (cfg.check_login) {
        std::string secret = cfg.secret.empty() ? cfg.serial : cfg.secret;
        // An empty result means the login passed. A refusal sends just a header with refuse_status
        // and leaves the connection open in its login state, so the client can try again.
        if (!check_login(parse_login(frame.body), cfg.salt, secret).empty()) {
            connection_t::write(
                encode_header({reply_bit | code::login, 0, cfg.refuse_status, 0}, 1));
            return;
        }
    }
    if (cfg.hold_login) {
        login_held_ = true;  // answered at its release; the connection stays in its login state
        return;
    }
    if (cfg.login_delay.count() > 0) {
        // Answered later; the connection stays in its login state meanwhile.
        auto timer = std::make_shared<asio::steady_timer>(executor(), cfg.login_delay);
        // The handler captures the timer, which would otherwise be destroyed on return and cancel
        // the wait, and the connection, which must outlive it.
        timer->async_wait([self = shared_from_this(), timer](const boost::system::error_code& ec) {
            auto& c = static_cast<camera_connection_t&>(*self);
            if (!ec && c.is_open()) c.answer_login();
        });
        return;
    }
    answer_login();
}

// Sends the configured kind of login answer and, for those that count as accepted, switches the
// connection over. The status, NUL body, silence and close kinds leave it not logged in; an empty,
// non-XML or oversize body still logs it in.
void camera_connection_t::answer_login() {
    const camera_config_t& cfg = *config_;
    const uint32_t answer_code = reply_bit | code::login;
    std::string body;
    bool accepted = true;
    switch (cfg.login_reply) {
        case login_reply_t::normal:
            body = login_answer_body(cfg.ver);
            break;
        case login_reply_t::status:
            connection_t::write(encode_header({answer_code, 0, cfg.login_status, 0}, 1));
            return;
        case login_reply_t::empty_body:
            break;
        case login_reply_t::nul_body:
            body.assign(1, '\0');
            accepted = false;
            break;
        case login_reply_t::non_xml:
            body = "this is not < xml";
            break;
        case login_reply_t::oversize:
            body = login_answer_body(cfg.ver);
            // Padded with spaces up to oversize_length; a body already that long is sent
            // unchanged.
            if (body.size() < cfg.oversize_length)
                body.append(cfg.oversize_length - body.size(), ' ');
            break;
        case login_reply_t::silence:
            return;
        case login_reply_t::close:
            close();
            return;
    }
    // The answer is framed as version 1 whatever comes next, because the client learns the version
    // from it. The parser must be switched after this, not before.
    connection_t::write(make_frame(1, {answer_code, 0, 0, 0}, body));
    if (!accepted) return;
    logged_in_ = true;
    // A configured version other than 0 wins. Otherwise it follows from the answer just sent, and
    // an empty body means version 1.
    int version = cfg.version ? cfg.version : (body.empty() ? 1 : version_of_answer(body));
    parser_.set_version(version);
    parser_.set_max_length(max_body_length);
}

// Routes a request after login. Holding is tested before delaying, so a script with both is held.
// A code with neither script nor handler gets no answer.
void camera_connection_t::dispatch(const received_frame_t& frame) {
    // While a held request blocks, everything after it queues in order of arrival, whatever its
    // code.
    for (const auto& h : held_) {
        if (h.blocks) {
            waiting_.push_back(frame);
            return;
        }
    }
    uint16_t c = low16(frame.header.code);
    // Noted before any script applies, so inject() can refer to a device-information request that
    // is itself held or delayed.
    if (c == code::device_info) last_info_reply_id_ = frame.header.reply_id;
    if (const answer_t* script = scripted(c); script && script->held) {
        held_.push_back({frame, script->blocks_later});
        return;
    }
    if (const answer_t* script = scripted(c); script && script->delay.count() > 0) {
        serve_later(frame, script->delay);
        return;
    }
    auto it = core_.handlers.find(c);
    if (it != core_.handlers.end() && it->second) it->second(*this, frame);
}

// Serves a request after a delay without blocking the ones behind it: if one is delayed by 500 ms
// and the next is not, the next is answered first. The handler is called directly, since dispatch
// would find the same delay and start over.
void camera_connection_t::serve_later(const received_frame_t& frame,
                                      std::chrono::milliseconds delay) {
    const uint16_t c = low16(frame.header.code);
    ++delayed_[c];
    auto timer = std::make_shared<asio::steady_timer>(executor(), delay);
    timer->async_wait(
        [self = shared_from_this(), timer, frame, c](const boost::system::error_code& ec) {
            auto& conn = static_cast<camera_connection_t&>(*self);
            // Counted down before the checks, so a cancelled wait or a closed connection does not
            // leave a request counted as delayed.
            if (--conn.delayed_[c] == 0) conn.delayed_.erase(c);
            if (ec || !conn.is_open()) return;
            // Served with the configuration of now, as if it came now.
            conn.config_ = conn.core_.config();
            auto handler = conn.core_.handlers.find(c);
            if (handler != conn.core_.handlers.end() && handler->second)
                handler->second(conn, frame);
        });
}

size_t camera_connection_t::delayed_count(uint16_t c) const {
    auto it = delayed_.find(c);
    return it == delayed_.end() ? 0 : it->second;
}

void camera_connection_t::reply(const received_frame_t& request, uint32_t status,
                                std::string body) {
    // The request's code and reply id are echoed with the reply bit set, which is how the client
    // matches the answer to its request.
    header_t h{reply_bit | low16(request.header.code), 0, status, request.header.reply_id};
    send(h, std::move(body));
}

void camera_connection_t::send(header_t header, std::string body, fault_t fault) {
    write_shape_t shape;
    std::string bytes = shape_fault(fault, header, std::move(body), shape);
    // Empty bytes mean the fault has left nothing to send, as when it closed the connection.
    if (!bytes.empty()) connection_t::write(std::move(bytes), shape);
}

void camera_connection_t::send_frame(header_t header, std::string body,
                                     std::function<void()> done) {
    connection_t::write(make_frame(version(), header, body), {}, std::move(done));
}

void camera_connection_t::send_raw_then(std::string bytes, std::function<void()> done) {
    connection_t::write(std::move(bytes), {}, std::move(done));
}

void camera_connection_t::send_raw(std::string bytes) {
    connection_t::write(std::move(bytes));
}

const answer_t* camera_connection_t::scripted(uint16_t c) const {
    auto it = config_->answers.find(c);
    return it == config_->answers.end() ? nullptr : &it->second;
}

// Answers a request with the given body unless a script for its code says otherwise. The script
// can replace the code, status and body separately: with status 5 and no body, the caller's body
// goes out with status 5. Returns the status sent, or nothing when the script is silent, so a
// handler can tell whether its request was granted.
std::optional<uint32_t> camera_connection_t::answer(const received_frame_t& request,
                                                    std::string body) {
    const answer_t* script = scripted(low16(request.header.code));
    if (!script) {
        reply(request, 0, std::move(body));
        return 0u;
    }
    if (script->silent) return std::nullopt;
    const uint16_t code = script->answer_code ? *script->answer_code : low16(request.header.code);
    header_t h{reply_bit | code, 0, script->status, request.header.reply_id};
    send(h, script->body ? *script->body : std::move(body), script->fault);
    return script->status;
}

// Turns an answer into the bytes of the chosen fault, framed for the current version. What
// concerns the manner of writing, such as dribbling or closing afterwards, is passed back through
// shape.
std::string camera_connection_t::shape_fault(fault_t fault, header_t h, std::string body,
                                             write_shape_t& shape) {
    const int v = version();
    switch (fault) {
        case fault_t::none:
            return make_frame(v, h, body);
        case fault_t::bad_code_bits:
            h.code |= bad_code_bits;
            return make_frame(v, h, body);
        case fault_t::length_limit: {
            // Exactly the largest body allowed: a shorter one is padded with spaces and a longer
            // one is cut.
            body.resize(max_body_length, ' ');
            return make_frame(v, h, body);
        }
        case fault_t::length_over:
            // Announces one byte more than the limit and sends the header alone, without a body.
            h.length = max_body_length + 1;
            return encode_header(h, v);
        case fault_t::two_in_one:
            // An answer and a heartbeat reply in one string, so they leave in a single write.
            return make_frame(v, h, body) +
                   make_frame(v, {reply_bit | code::heartbeat, 0, 0, 0}, {});
        case fault_t::dribble:
            shape.dribble = header_size(v);
            return make_frame(v, h, body);
        case fault_t::device_request:
            // The code carries no reply bit, so this is a request coming from the device and not
            // an answer.
            return make_frame(v, {code::device_info, 0, 0, 0}, device_info_request_body());
        case fault_t::unknown_reply_id:
            // In version 2 the reply id is replaced; in version 1 the code is changed instead.
            if (v == 2)
                h.reply_id = 0x7FFFFFF0;
            else
                h.code = reply_bit | 0x999;
            return make_frame(v, h, body);
        case fault_t::close_mid_body: {
            // A body under two bytes would leave half of it empty, so 64 bytes stand in: the
            // header then announces 64, 32 follow, and the connection closes.
            if (body.size() < 2) body.assign(64, 'x');
            h.length = static_cast<uint32_t>(body.size());
            shape.close_after = true;
            return encode_header(h, v) + body.substr(0, body.size() / 2);
        }
        case fault_t::short_v2_frame:
            // A video frame whose body is just 8 bytes, sent under the reply id of the video
            // stream.
            return make_frame(v, {code::video_frame, 0, 0, video_reply_id_},
                              std::string(8, '\x01'));
        case fault_t::close:
            shape.close_after = true;
            // Closes at once; the empty string returned makes send() write nothing.
            close();
            return {};
    }
    return {};
}

void camera_connection_t::inject(fault_t fault) {
    // A fault on its own rides on a device-information answer (to the latest such request).
    header_t h{reply_bit | code::device_info, 0, 0, last_info_reply_id_};
    send(h, device_info_body(*config_, config_->device), fault);
}

// Pauses or resumes the running pushers as well, the detached ones included.
void camera_connection_t::set_silent(bool silent) {
    silent_ = silent;
    for (auto& [key, pusher] : streams_) pusher->pause(silent);
    for (auto& [code, pusher] : kept_) pusher->pause(silent);
}

// A stream is known by its opening code and key together. Starting one under a pair in use stops
// and replaces the older one, so two cannot run under the same pair here.
void camera_connection_t::start_stream(uint16_t c, uint32_t key, std::shared_ptr<pusher_t> pusher) {
    auto k = std::make_pair(c, key);
    if (auto it = streams_.find(k); it != streams_.end()) it->second->stop();
    pusher->count_as(c);
    streams_[k] = pusher;
    pusher->start();
    // set_silent reaches just the streams that exist when it is called, so one started during a
    // silence has to be paused here.
    if (silent_) pusher->pause(true);
}

void camera_connection_t::stop_stream(uint16_t c, uint32_t key) {
    if (auto it = streams_.find({c, key}); it != streams_.end()) {
        it->second->stop();
        streams_.erase(it);
    }
}

void camera_connection_t::request_key_frames(uint16_t c) {
    for (auto& [key, pusher] : streams_)
        if (key.first == c) pusher->request_key();
}

// Serves the held requests of one code and returns how many were taken off hold. That number
// includes any left unserved because the connection closed on the way.
size_t camera_connection_t::release_held(uint16_t c) {
    if (c == code::login) {
        if (!login_held_ || !is_open()) return 0;
        login_held_ = false;
        answer_login();
        return 1;
    }
    // Taken out of held_ before any is served, so handlers do not run while the list is being
    // walked and a blocking entry no longer blocks.
    std::vector<received_frame_t> due;
    for (auto it = held_.begin(); it != held_.end();) {
        if (low16(it->frame.header.code) == c) {
            due.push_back(std::move(it->frame));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    // What was kept waiting is served with the configuration of now.
    config_ = core_.config();
    auto handler = core_.handlers.find(c);
    for (const auto& frame : due) {
        if (!is_open()) break;
        // Called directly, because dispatch would find the script still holding this code and put
        // the request back.
        if (handler != core_.handlers.end() && handler->second) handler->second(*this, frame);
    }
    serve_waiting();
    return due.size();
}

// Works off the queue until it is empty or something blocks again. The test is repeated for each
// frame because dispatch may hold the one just taken; testing before the pop keeps the rest in
// order instead of sending a frame to the back.
void camera_connection_t::serve_waiting() {
    while (is_open() && !waiting_.empty()) {
        for (const auto& h : held_)
            if (h.blocks) return;
        received_frame_t frame = std::move(waiting_.front());
        waiting_.pop_front();
        dispatch(frame);
    }
}

// Counts requests put on hold themselves, not those merely queued behind them in waiting_.
size_t camera_connection_t::held_count(uint16_t c) const {
    if (c == code::login) return login_held_ ? 1 : 0;
    size_t n = 0;
    for (const auto& h : held_)
        if (low16(h.frame.header.code) == c) ++n;
    return n;
}

// Detached streams still push, so they are counted together with the addressable ones.
size_t camera_connection_t::running_streams(uint16_t c) const {
    size_t n = 0;
    for (const auto& [key, pusher] : streams_)
        if (key.first == c && pusher->running()) ++n;
    for (const auto& [code, pusher] : kept_)
        if (code == c && pusher->running()) ++n;
    return n;
}

// Detaches the streams of a code, or the one with the given key, without stopping them.
// stop_stream and stop_streams no longer find them and a new stream may take the same key; they
// run on until on_closed stops them.
void camera_connection_t::keep_streams(uint16_t c, std::optional<uint32_t> key) {
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->first.first == c && (!key || it->first.second == *key)) {
            kept_.emplace_back(c, std::move(it->second));
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
}

void camera_connection_t::note_pushed(uint16_t c, size_t n) {
    // The count belongs to the camera and not to this connection, so it outlasts the connection.
    core_.pushed[c] += n;
}

void camera_connection_t::stop_streams(uint16_t c) {
    for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->first.first == c) {
            it->second->stop();
            // erase returns the next entry, so the loop must not advance the iterator itself here.
            it = streams_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kx::sim
