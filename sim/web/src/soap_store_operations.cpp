// Stores and devices: a store's particulars, adding a store, binding a camera to a store and
// renaming a device. Adding needs the caller's right 0x1000.
#include <algorithm>

#include "soap_operations.h"

namespace kx::sim {

namespace {

constexpr long long kAddStoresAndDevicesRight = 0x1000;

bool may_add(const web_user_t& user) {
    return (user.power_value & kAddStoresAndDevicesRight) != 0;
}

// The next free number among `ids` (texts or numbers).
long long next_id(const std::vector<long long>& ids) {
    long long highest = 0;
    for (long long id : ids) highest = std::max(highest, id);
    return highest + 1;
}

soap_answer_t shop_info(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long gid = 0;
    if (!parse_integer(c.param("gid"), gid)) return bad_parameter(c, "gid");
    const web_store_t* store = c.model.find_store(std::to_string(gid));
    // An unknown store: the result holds nothing.
    const std::string inner = store ? soap_reply_t::fields({{"GroupId", store->id},
                                                            {"City", store->city},
                                                            {"ShopNo", store->shop_no},
                                                            {"ShopType", store->shop_type},
                                                            {"Phone", store->phone},
                                                            {"Address", store->address},
                                                            {"OpenTime", store->open_time},
                                                            {"Dtime", store->time},
                                                            {"Icon", store->icon},
                                                            {"Area", store->floor_area}})
                                    : std::string();
    return ok(c.reply.result("GetShopInfo", inner));
}

// The new store's id, or 0 when refused (no right, an unknown area, no name).
soap_answer_t add_shop(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    const auto refuse = [&] { return ok(c.reply.result("AddShop", "0")); };
    if (!may_add(*c.caller) || c.param("name").empty()) return refuse();
    const std::string parent = c.param("parentID");
    const bool area_known = std::any_of(c.model.areas.begin(), c.model.areas.end(),
                                        [&](const web_area_t& a) { return a.id == parent; });
    if (!area_known) return refuse();
    std::vector<long long> ids;
    for (const auto& s : c.model.stores) ids.push_back(std::atoll(s.id.c_str()));
    for (const auto& a : c.model.areas) ids.push_back(std::atoll(a.id.c_str()));
    web_store_t store;
    store.id = std::to_string(next_id(ids));
    store.area_id = parent;
    store.shop_no = c.param("shopNo");
    store.name = c.param("name");
    store.shop_type = c.param("shopType");
    store.phone = c.param("phone");
    store.address = c.param("address");
    store.open_time = c.param("openTime");
    store.floor_area = c.param("area");
    if (!c.param("imageFile").empty()) store.icon = c.share_base + c.param("imageFile");
    c.model.stores.push_back(store);
    return ok(c.reply.result("AddShop", store.id));
}

// The new device id, or 0 when refused (no right, an unknown store, a bound serial number, no
// device key).
soap_answer_t bind_device(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    const auto refuse = [&] { return ok(c.reply.result("BindDevice", "0")); };
    long long gid = 0;
    if (!parse_integer(c.param("gid"), gid)) return bad_parameter(c, "gid");
    const std::string sn = c.param("sn");
    if (!may_add(*c.caller) || sn.empty() || c.param("pass").empty() ||
        !c.model.find_store(std::to_string(gid)))
        return refuse();
    std::vector<long long> ids;
    for (const auto& d : c.model.cameras) {
        if (d.serial == sn) return refuse();
        ids.push_back(d.id);
    }
    web_camera_t camera;
    camera.id = next_id(ids);
    camera.serial = sn;
    camera.guid = "guid-" + sn;
    camera.name = c.param("name");
    camera.store_id = std::to_string(gid);
    camera.login_key = c.param("pass");
    c.model.cameras.push_back(camera);
    return ok(c.reply.result("BindDevice", std::to_string(camera.id)));
}

// "true" when the device exists and the new name is not empty.
soap_answer_t rename_device(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long id = 0;
    if (!parse_integer(c.param("deviceID"), id)) return bad_parameter(c, "deviceID");
    const std::string name = c.param("newName");
    for (auto& d : c.model.cameras) {
        if (d.id == id && !name.empty()) {
            d.name = name;
            return ok(c.reply.result("RenameDevice", "true"));
        }
    }
    return ok(c.reply.result("RenameDevice", "false"));
}

}  // namespace

void add_store_operations(soap_operations_t& operations) {
    operations["GetShopInfo"] = shop_info;
    operations["AddShop"] = add_shop;
    operations["BindDevice"] = bind_device;
    operations["RenameDevice"] = rename_device;
}

}  // namespace kx::sim
