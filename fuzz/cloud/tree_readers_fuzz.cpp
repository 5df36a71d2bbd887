// The web service's group, device and relay answers through the client's readers, which change
// its device tree and its kept relay lists: the first byte picks the reader (and the transport's
// code it is handed), the rest is the reply body. The group list and the transfer services are
// read with the list each asks for next, whose reply follows theirs after a NUL byte. One client
// and its tree live across inputs, so each answer lands on what the earlier ones built.
#include <memory>
#include <string>

#include "cloud/tree/device_manager.h"
#include "fuzz_input.h"
#include "quiet_log.h"
#include "service/service_impl.h"

// The client keeps its relay records packed, so their text pointers sit on 4-byte boundaries;
// they stay kept from one input to the next, and the leak checker must see them there.
extern "C" const char* __lsan_default_options() {
    return "use_unaligned=1";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t pick = in.u8();
    const int code = pick & 0x80 ? 0x40800011 : 0;  // now and then a transport failure
    const std::string body(in.rest());
    const char* text = body.c_str();
    // The second reply of a call of two, after the first's end.
    const std::size_t end = body.find('\0');
    const std::string second = end == std::string::npos ? std::string() : body.substr(end + 1);

    static ServiceImpl* const s = bio_new_object<ServiceImpl>();
    ServiceImpl::done_t done;
    switch (pick % 7) {
        case 0: {
            int read = code;
            std::shared_ptr<refresh_groups_t> groups;
            if (code == 0) groups = s->wait_group_list(text, read);
            if (groups)
                s->on_refresh_device_list(0, second.c_str(), std::move(groups), done);
            else
                s->on_get_group_list(read, text, done);
            break;
        }
        case 1:
            s->on_get_device_list(code, text, done);
            break;
        case 2: {
            int read = code;
            std::shared_ptr<refresh_services_t> services;
            if (code == 0) services = s->wait_transfer_services(text, read);
            if (services)
                s->on_refresh_transfer_config(0, second.c_str(), std::move(services), done);
            else
                s->on_get_transfer_service_info_ex(read, text, done);
            break;
        }
        case 3:
            s->on_get_device_transfer_config(code, text, done);
            break;
        case 4:
            s->on_add_group(code, text, pick & 0x40 ? 0 : 7, std::string("group"), std::nullopt,
                            done);
            break;
        case 5:
            s->on_bind_device(code, text, done);
            break;
        case 6: {
            cloud::device_manager_r tree = s->tree();
            cloud::device_r node;
            {
                cloud::device_tree_lock_t hold(tree);
                node = tree.find_device_by_id(5);  // a device an earlier list made, if any
            }
            if (node) s->on_get_device_info_by_id_new(code, text, node_hold_t(node), done);
            break;
        }
    }
    // Whatever the answers were, the tree must still walk.
    cloud::device_manager_r tree = s->tree();
    cloud::device_tree_lock_t hold(tree);
    const int32_t shown = tree.get_all_device_count();
    for (int32_t i = 0; i < shown; ++i) (void)tree.get_all_device_at(static_cast<uint32_t>(i));
    return 0;
}
