// A store's particulars ("GetShopInfo") and adding a store ("AddShop"). Adding needs the caller's
// right 0x1000; the new store is in the next group list, its icon served at the service's own
// address. A scripted result of the model answers
// in place of the new id.
#include <algorithm>

#include "account_pages.h"
#include "soap_operations.h"

namespace kx::sim {

namespace {

soap_answer_t shop_info(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    long long gid = 0;
    if (!parse_integer(c.param("gid"), gid)) return bad_parameter(c, "gid");
    const web_store_t* store = c.model.find_store(std::to_string(gid));
    // An unknown store: the result holds nothing.
    if (!store) return ok(c.reply.result("GetShopInfo", ""));
    std::vector<std::pair<std::string, std::string>> fields{{"GroupId", store->id}};
    if (store->city_sent) fields.emplace_back("City", store->city);
    fields.insert(fields.end(), {{"ShopNo", store->shop_no},
                                 {"ShopType", store->shop_type},
                                 {"Phone", store->phone},
                                 {"Address", store->address},
                                 {"OpenTime", store->open_time},
                                 {"Dtime", store->time},
                                 {"Icon", icon_address(c, store->icon)},
                                 {"Area", store->floor_area}});
    return ok(c.reply.result("GetShopInfo", soap_reply_t::fields(fields)));
}

// The new store's id, or 0 when refused (no right, an unknown area, no name). The top of the
// tree ("0") is a place for a store as well.
soap_answer_t add_shop(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    if (c.model.add_shop_result)
        return ok(c.reply.result("AddShop", std::to_string(*c.model.add_shop_result)));
    const auto refuse = [&] { return ok(c.reply.result("AddShop", "0")); };
    if (!may_add_stores_and_devices(*c.caller) || c.param("name").empty()) return refuse();
    const std::string parent = c.param("parentID");
    const bool area_known =
        parent == "0" || std::any_of(c.model.areas.begin(), c.model.areas.end(),
                                     [&](const web_area_t& a) { return a.id == parent; });
    if (!area_known) return refuse();
    long long highest = 0;
    for (const auto& s : c.model.stores) highest = std::max(highest, std::atoll(s.id.c_str()));
    for (const auto& a : c.model.areas) highest = std::max(highest, std::atoll(a.id.c_str()));
    web_store_t store;
    store.id = std::to_string(highest + 1);
    store.area_id = parent;
    store.shop_no = c.param("shopNo");
    store.name = c.param("name");
    store.shop_type = c.param("shopType");
    store.phone = c.param("phone");
    store.address = c.param("address");
    store.open_time = c.param("openTime");
    store.floor_area = c.param("area");
    // The icon comes inline (Base64 of a JPEG): kept and served by the service itself.
    if (const auto bytes = decode_base64(c.param("imageFile")); bytes && !bytes->empty()) {
        const std::string name = "shop-" + store.id + ".jpg";
        c.model.avatars[name] = *bytes;
        store.icon = name;
    }
    c.model.stores.push_back(store);
    return ok(c.reply.result("AddShop", store.id));
}

}  // namespace

void add_shop_operations(soap_operations_t& operations) {
    operations["GetShopInfo"] = shop_info;
    operations["AddShop"] = add_shop;
}

}  // namespace kx::sim
