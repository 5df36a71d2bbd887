// The store screens' readers, each on any reply: a store's particulars ("GetShopInfo"), adding
// a store ("AddShop"), binding and renaming a camera ("BindDevice", "RenameDevice"). Each ends
// with its record or nothing, never a crash.
//   input: the reader (u8), the reply's bytes
#include "fuzz_input.h"
#include "record_print.h"
#include "reply_body.h"
#include "video/add_shop.h"
#include "video/bind_device.h"
#include "video/shop_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::input_t in(data, size);
    const uint8_t pick = in.u8();
    const kx::app::KXReplyDocument document = kx::fuzz::reply_document(in.rest());
    kx::fuzz::record_print_t p;
    switch (pick % 2) {
        case 0:
            if (const auto info = kx::app::parseShopInfo(document))
                p << info->guid << info->city << info->shopNo << info->shopType << info->phone
                  << info->address << info->openTime << info->dtime << info->icon << info->area;
            break;
        default:
            p << kx::app::parseAddShopResult(document).value_or(-1)
              << kx::app::parseBindDeviceResult(document).value_or(-1)
              << kx::app::parseRenameDeviceResult(document).value_or(QString());
            break;
    }
    volatile int sink = p.bytes().size();
    (void)sink;
    return 0;
}
