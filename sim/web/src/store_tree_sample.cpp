/*
 * Extends a model with a larger tree of areas, stores and cameras, for lists that need depth and
 * varied names. Two small builders fill in the repeated fields, and single stores are then changed
 * where a special case is wanted. The rows are appended, so what the model already holds stays.
 * The ids are fixed (areas 301 to 311, stores 401 to 410, cameras from 501), so a second call on
 * the same model would repeat them.
 */
#include "sim/store_tree_sample.h"

namespace kx::sim {

void add_store_tree_sample(web_model_t& model) {
    // Each row is id, name, parent id, and "0" is the top. 310 lies in 304, in 302, in 301, so the
    // tree is four levels deep; 311 has neither areas nor stores below it.
    model.areas.insert(model.areas.end(), {{"301", "华南区", "0"},
                                           {"302", "广东", "301"},
                                           {"303", "广州", "302"},
                                           {"304", "深圳", "302"},
                                           {"305", "珠海", "302"},
                                           {"306", "佛山", "302"},
                                           {"307", "东莞", "302"},
                                           {"308", "中山", "302"},
                                           {"309", "惠州", "302"},
                                           {"310", "南山区", "304"},
                                           {"311", "西北区", "0"}});
    // Number, phone, address and icon all follow from the arguments: "401" gives shop number
    // "S401" and icon "store-401.png".
    const auto store = [](const char* id, const char* name, const char* area) {
        web_store_t s;
        s.id = id;
        s.name = name;
        s.area_id = area;
        s.shop_no = std::string("S") + id;
        s.shop_type = "标准店";
        s.phone = "0755-8000" + std::string(id);
        s.address = std::string(name) + "地址";
        s.open_time = "10:00-22:00";
        s.floor_area = "150";
        s.city = "福田区";
        s.icon = std::string("store-") + id + ".png";  // served by the service
        return s;
    };
    web_store_t head = store("401", "总部旗舰店", "0");
    web_store_t bay = store("402", "深圳湾店", "310");
    // Two cases to tell apart: this store's particulars leave out the city altogether, while store
    // 403 below sends one that is empty.
    bay.city_sent = false;
    web_store_t tianhe = store("403", "广州天河店", "303");
    tianhe.city = "";
    model.stores.insert(model.stores.end(),
                        {head, bay, tianhe, store("404", "Orchard Mall", "306"),
                         store("405", "bay view", "304"), store("406", "7号店", "305"),
                         store("407", "24小时便利店", "307"), store("408", "(试营业)中山店", "308"),
                         store("409", "#1 惠州店", "309"), store("410", "Zen Garden", "0")});
    const auto camera = [](long long id, const char* name, const char* store_id, bool online) {
        web_camera_t c;
        c.id = id;
        c.serial = "KXS00000" + std::to_string(id);
        c.guid = "cam-" + std::to_string(id);
        c.name = name;
        c.store_id = store_id;
        c.online = online ? "true" : "false";
        c.uri = c.lan_uri = "tcp://127.0.0.1:9";
        return c;
    };
    const char* const head_cameras[] = {"大门", "收银一", "收银二", "仓库",
                                        "后厨", "二楼",   "停车场"};
    long long id = 501;
    // Every third camera is offline: i = 2 and i = 5, which are ids 503 and 506. The bound 7 must
    // match the number of names above.
    for (int i = 0; i < 7; ++i)
        model.cameras.push_back(camera(id++, head_cameras[i], "401", i % 3 != 2));
    // The running id goes on from the loop, so these two are 508 and 509.
    model.cameras.push_back(camera(id++, "门口", "402", true));
    model.cameras.push_back(camera(id++, "货架", "402", false));
}

}  // namespace kx::sim
