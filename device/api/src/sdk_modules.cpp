/*
 * Holds the fixed start-up table that sdk_init walks from front to back, calling each entry's
 * registration function. An entry ties a module's display name to that function and to a list of
 * interface ids. Everything here is constant and lives as long as the process, so the table can be
 * read again on a repeated start-up.
 */
#include "sdk_modules.h"

#include "cloud/tree/device.h"
#include "cloud/tree/device_manager.h"
#include "cloud/web_service.h"
#include "connect/device_search.h"
#include "connect/nat2/nat2.h"
#include "media/codec_module.h"
#include "media/local_capture.h"
#include "media/local_playback.h"
#include "media/local_record.h"
#include "media/picture_module.h"
#include "runtime/mutex.h"
#include "runtime/net_module.h"
#include "runtime/timer.h"
#include "runtime/xml.h"

namespace {

// These lists carry no length, so the closing nullptr is what ends a walk: here it stops at index
// 2, after two ids. Without it a reader would run past the array.
constexpr const char* k_ipc_uids[] = {"uid.impl.bas.ipc.mutex", "uid.impl.bas.ipc.event2", nullptr};
constexpr const char* k_time_uids[] = {"uid.impl.bas.timer", "uid.impl.bas.times", nullptr};
constexpr const char* k_picture_uids[] = {"uid.impl.bitmap.rgb", "uid.impl.bitmap.yuv", nullptr};
// One registration function can stand for several ids: this list names five for the single codec
// entry.
constexpr const char* k_codec_uids[] = {
    "uid.impl.codec.video",           "uid.impl.codec.video_player", "uid.impl.codec.audio",
    "uid.impl.codec.audio_collector", "uid.impl.codec.audio_player", nullptr};
constexpr const char* k_device_model_uids[] = {"uid.impl.device.device",
                                               "uid.impl.device.device_manager", nullptr};
constexpr const char* k_server_uids[] = {"uid.impl.server.server", "uid.impl.server.websvc",
                                         "uid.impl.server.updatesvc", nullptr};
constexpr const char* k_nat_uids[] = {"uid.impl.nat2", nullptr};
// Keep the nullptr last when adding an id, since anything after it would not be seen.
constexpr const char* k_net_uids[] = {"uid.impl.bas.net.socket", "uid.impl.bas.net.udp_socket",
                                      "uid.impl.bas.net.connector", "uid.impl.bas.net.acceptor",
                                      nullptr};
constexpr const char* k_record_uids[] = {"uid.impl.utility.local_record", nullptr};
constexpr const char* k_playback_uids[] = {"uid.impl.utility.local_playback", nullptr};
constexpr const char* k_search_uids[] = {"uid.impl.utility.device_search", nullptr};
constexpr const char* k_capture_uids[] = {"uid.impl.utility.local_capture", nullptr};
constexpr const char* k_xml_uids[] = {"uid.impl.xml.xml", nullptr};

// PENDING entries (null function) are modules not on this branch yet; each gets its
// registration function here as it lands, keeping its place in the order.
const sdk_module_t k_modules[] = {
    {"mutex and event", &bio_register_bas_ipc, k_ipc_uids},
    {"timer and time helpers", &bio_register_bas_time, k_time_uids},
    {"pictures", &bio_register_bitmap, k_picture_uids},
    {"codecs", &bio_register_codec, k_codec_uids},
    {"device model",
     [] {
         // Two functions share this entry, devices before their manager. The lambda captures
         // nothing, which is what lets it convert to the plain function pointer the entry stores.
         bio_register_device();
         bio_register_device_manager();
     },
     k_device_model_uids},
    {"web-service client", &bio_register_server, k_server_uids},
    {"peer-to-peer traversal", &bio_register_nat2, k_nat_uids},
    {"sockets", [] { bio_register_bas_net(); }, k_net_uids},
    {"local recording", &bio_register_local_record, k_record_uids},
    {"local playback", &bio_register_local_playback, k_playback_uids},
    {"device search", &bio_register_device_search, k_search_uids},
    {"local capture", &bio_register_local_capture, k_capture_uids},
    {"xml", &bio_register_xml, k_xml_uids},
};

}  // namespace

std::span<const sdk_module_t> sdk_modules() {
    // The span takes its length from the array, 13 entries now, so a new entry needs no count
    // changed. It refers to the static array without copying it and stays valid after the return.
    return k_modules;
}
