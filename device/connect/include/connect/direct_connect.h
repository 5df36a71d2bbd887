#pragma once
// The direct way (ct 1): plain TCP to the device's Internet and LAN addresses at once. Passes
// on exactly one result: the first socket that connects (a later one is closed), or, when every
// address failed, the error of the last one to report.
#include <cstdint>
#include <mutex>

#include "connect/guarded_connect.h"
#include "connect/sock_info.h"
#include "runtime/object.h"

struct direct_connect_tag;
using direct_connect_manager = guarded_connect_tt<direct_connect_tag>;

class direct_connect_t : public bio_base_t<direct_connect_t> {
public:
    // Starts one connection per address that is set (host text not empty).
    void start(const char* inet_host, int inet_port, const char* lan_host, int lan_port,
               way_callback_t way_cb);

private:
    void on_connect(int err, socket_r sock, const way_callback_t& way_cb);

    std::mutex lock_;
    int started_ = 0;
    int reported_ = 0;
    bool connected_ = false;
};
