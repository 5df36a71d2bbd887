// The web service's SOAP answers through the client's readers: the first byte picks the reader
// (and the transport's code it is handed), the rest is the reply body. Also the update check's
// answer and the fault text reading, and the share tags and update files readers with a count
// stamped in (as a reply of millions of elements would give it), so that counts whose sizes wrap
// 32 bits are reached with small inputs.
#include <cstddef>
#include <string>

#include "cloud/web_records.h"
#include "fuzz_input.h"
#include "quiet_log.h"
#include "runtime/memory.h"
#include "service/reply_budget.h"
#include "service/reply_reading.h"
#include "service/service_impl.h"
#include "service/share_reading.h"
#include "update/update_check.h"

// The client keeps what it read in the call interface's packed records, where a text's pointer
// may sit at any offset: the leak checker must look for pointers there too.
extern "C" const char* __lsan_default_options() {
    return "use_unaligned=1";
}

namespace {

// A stamped count: near a multiple of 2^shift (where count * 2^(32 - shift) wraps 32 bits) or any
// 32-bit value.
std::size_t stamped_count(kx::fuzz::input_t& in, unsigned shift) {
    const uint8_t how = in.u8();
    if (how & 0x80) return in.u32();
    return (std::size_t{(how & 3u) + 1u} << shift) + (how >> 2 & 31u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t pick = in.u8();
    // Read before the body, for the two stamped readers only.
    const std::size_t count = pick % 27 == 25   ? stamped_count(in, 22)
                              : pick % 27 == 26 ? stamped_count(in, 23)
                                                : 0;
    const int code = pick & 0x80 ? 0x40800011 : 0;  // now and then a transport failure
    const std::string body(in.rest());
    const char* text = body.c_str();

    // One client reads every reply, as one client reads many in its life (making the client and
    // its transport anew for every input would slow the fuzzer down a hundredfold).
    static ServiceImpl* const s = bio_new_object<ServiceImpl>();
    ServiceImpl::done_t done;
    switch (pick % 27) {
        case 0:
            s->on_logout(code, text, done);
            break;
        case 1:
            s->on_fault(code, text);
            break;
        case 2:
            s->on_status_reply(code, text, "ModifyPassword", done);
            break;
        case 3:
            s->on_bool_reply(code, text, "UserExists", done);
            break;
        case 4:
            s->on_common_command(code, text, done);
            break;
        case 5:
            s->on_authenticate(code, text, done);
            break;
        case 6:
            s->on_authenticate_v2(code, text, done);
            break;
        case 7:
            s->on_get_user_info(code, text, done);
            break;
        case 8:
            s->on_number_reply(code, text, "GetSessionLeftTime", done);
            break;
        case 9:
            s->on_code_reply(code, text, "RequestMobileCaptcha", done);
            break;
        case 10:
            s->on_nick_name_exists(code, text, done);
            break;
        case 11: {
            char* kept = nullptr;
            s->on_kept_text(code, text, "GetTime", &kept, done);
            mem_free(kept);
            break;
        }
        case 12:
            s->on_vas_user_info(code, text, done);
            break;
        case 13:
            s->on_save_token(code, text, done);
            break;
        case 14:
            s->on_get_alarm_history(code, text, done);
            break;
        case 15:
            s->on_get_system_notification_info(code, text, done);
            break;
        case 16:
            s->on_get_alarm_history_unread_count(code, text, done);
            break;
        case 17:
            s->on_get_alarm(code, text, done);
            break;
        case 18:
            s->on_get_share_device(code, text, done);
            break;
        case 19:
            s->on_get_device_share_state(code, text, done);
            break;
        case 20:
            s->on_admin_authenticate(code, text, done);
            break;
        case 21:
            s->on_admin_number(code, text, "RegisterUserByAdmin", done);
            break;
        case 22:
            s->on_admin_device(code, text, done);
            break;
        case 23: {
            _KXUpdateInfo info;
            (void)read_update_info(text, info);
            break;
        }
        case 24:
            (void)cloud_reply::fault_description(text).size();
            break;
        case 25: {
            // The body is the "Tags" element; the tags' 1 KB fields wrap 32 bits at 2^22.
            xml_cursor tags;
            tags.decode(text);
            tags.root();
            cloud_reply::reply_budget_t budget(body.size());
            _ShareDeviceInfo r{};
            if (tags.node()) (void)cloud_share::read_tags(tags, count, budget, r);
            mem_free(r.tags);
            break;
        }
        case 26: {
            // The body is the "Files" element; the files' 512-byte entries wrap 32 bits at 2^23.
            xml_cursor files;
            files.decode(text);
            files.root();
            _KXUpdateInfo info;
            if (files.node()) (void)read_update_files(files, count, body.size(), info);
            break;
        }
    }
    return 0;
}
