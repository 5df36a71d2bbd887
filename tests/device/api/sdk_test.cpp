// Start-up and memory release.
#include "api/sdk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/io_service_pool.h"
#include "runtime/memory.h"
#include "runtime/registry.h"
#include "sdk_modules.h"

namespace {

// Checks the module table, start-up and the release of memory. The helper flattens sdk_modules()
// in table order, reading each module's uids up to the null pointer that must end the array, and
// one test compares the result with a fixed list. The others run sdk_init and look up the ids, or
// hand allocated blocks to sdk_free.
std::vector<std::string> registered_order() {
    std::vector<std::string> uids;
    for (const sdk_module_t& m : sdk_modules()) {
        for (const char* const* u = m.uids; *u; ++u) uids.emplace_back(*u);
    }
    return uids;
}

TEST(SdkInit, RegistersTheModulesInStartUpOrder) {
    // The device model and the web-service client between the codecs and peer-to-peer traversal.
    const std::vector<std::string> expected = {
        "uid.impl.bas.ipc.mutex",
        "uid.impl.bas.ipc.event2",
        "uid.impl.bas.timer",
        "uid.impl.bas.times",
        "uid.impl.bitmap.rgb",
        "uid.impl.bitmap.yuv",
        "uid.impl.codec.video",
        "uid.impl.codec.video_player",
        "uid.impl.codec.audio",
        "uid.impl.codec.audio_collector",
        "uid.impl.codec.audio_player",
        "uid.impl.device.device",
        "uid.impl.device.device_manager",
        "uid.impl.server.server",
        "uid.impl.server.websvc",
        "uid.impl.server.updatesvc",
        "uid.impl.nat2",
        "uid.impl.bas.net.socket",
        "uid.impl.bas.net.udp_socket",
        "uid.impl.bas.net.connector",
        "uid.impl.bas.net.acceptor",
        "uid.impl.utility.local_record",
        "uid.impl.utility.local_playback",
        "uid.impl.utility.device_search",
        "uid.impl.utility.local_capture",
        "uid.impl.xml.xml",
    };
    // The comparison covers length and order, so an id added, dropped or moved fails here. It
    // reads the table alone and needs no sdk_init.
    EXPECT_EQ(registered_order(), expected);
}

TEST(SdkInit, EveryBuiltModuleIsRegisteredAndTheWorkerPoolHasTwoThreads) {
    EXPECT_EQ(sdk_init(), 0);
    EXPECT_EQ(sdk_init(), 0);  // a repeated start-up changes nothing
    for (const sdk_module_t& m : sdk_modules()) {
        // A module without a register function is printed and passed over, though its ids still
        // count in the order test above.
        if (!m.register_fn) {
            std::printf("not in this build yet: %s\n", m.name);
            continue;
        }
        for (const char* const* u = m.uids; *u; ++u) {
            // Registered ids answer at once, so the slot is never parked.
            bio_interface_t* slot = nullptr;
            EXPECT_NE(bio_lookup_interface(*u, &slot), nullptr) << *u;
        }
    }
    // Counted after two sdk_init calls, so the second one must not have added threads.
    EXPECT_EQ(io_service_pool()->threads_count(), 2);
}

TEST(SdkFree, FreesDeviceSideBlocksAndRefusesNull) {
    EXPECT_EQ(sdk_free(nullptr), 0x1000003);
    void* block = mem_alloc_zero(536);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(sdk_free(block), 0);  // ASan reports a mismatched or double release
    char* text = mem_strdup("device name");
    EXPECT_EQ(sdk_free(text), 0);
}

}  // namespace
