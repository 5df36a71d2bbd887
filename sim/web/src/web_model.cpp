/*
 * Builds the data the simulated service answers from, and looks up users and stores in it. A model
 * comes either from the fixed sample in the code or from a JSON file, where an absent key falls
 * back to a default. Records refer to one another by id texts (a store to its area, a camera to
 * its store and relay service), and nothing here checks that such an id exists. The lookups walk
 * the lists in order and return pointers into them, so a pointer holds only until the list is
 * changed.
 */
#include "sim/web_model.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

namespace kx::sim {

namespace pt = boost::property_tree;

// The sign-in name is "name@company", and the company must match the model's exactly. The cut is
// at the last '@', so with the company "kx" the name "a@b@kx" looks up the user "a@b". Without an
// '@' there is no match.
const web_user_t* web_model_t::find_user(const std::string& sign_in_name) const {
    const auto at = sign_in_name.rfind('@');
    if (at == std::string::npos || sign_in_name.substr(at + 1) != company) return nullptr;
    const std::string name = sign_in_name.substr(0, at);
    for (const auto& user : users)
        if (user.name == name) return &user;
    return nullptr;
}

// Gives a pointer through which the user can be changed, unlike find_user. The service's sessions
// keep the id and come here on each use, so they hold no pointer into the list.
web_user_t* web_model_t::find_user_by_id(const std::string& id) {
    for (auto& user : users)
        if (user.id == id) return &user;
    return nullptr;
}

// The first store with the id wins; null when there is none.
const web_store_t* web_model_t::find_store(const std::string& id) const {
    for (const auto& store : stores)
        if (store.id == id) return &store;
    return nullptr;
}

// The sample used when no model is given: two users with different rights, two stores, three
// cameras, and one or more of each other kind of record. Several records start as a copy of the
// one before, so a field added to the first also reaches the copies unless it is set again there.
web_model_t default_web_model() {
    web_model_t model;
    web_user_t zhang;
    zhang.id = "101";
    zhang.name = "zhangsan";
    zhang.password = "pass1234";
    zhang.real_name = "张三";
    zhang.mobile = "13800000001";
    zhang.department = "运营部";
    zhang.position = "督导";
    zhang.im_user = "kx_zhangsan";
    zhang.im_pass = "im-zhangsan";
    zhang.actor = 1;
    zhang.power_value = 0x3fffff;  // every right the app checks, up to hot spots (0x200000)
    zhang.roles = {"督导"};
    zhang.license_modules = std::vector<std::string>{"Video", "Patrol", "Settings"};
    // Starts as a copy, so the department and the actor value stay those of the first user.
    web_user_t li = zhang;
    li.id = "102";
    li.name = "lisi";
    li.password = "lisi&<pw>";
    li.real_name = "李四";
    li.mobile = "13800000002";
    li.position = "店长";
    li.im_user = "kx_lisi";
    li.im_pass = "im-lisi";
    li.roles = {"店长"};
    li.power_value = 0x0fff;  // no right to add stores or devices
    // One module instead of three, so that the two users differ in license as well as in rights.
    li.license_modules = std::vector<std::string>{"Video"};
    model.users = {zhang, li};

    // Rows are id, name and parent id: area 2 lies in area 1, which is at the top. Both stores are
    // in area 2.
    model.areas = {{"1", "华东区", "0"}, {"2", "上海", "1"}};
    web_store_t nanjing;
    nanjing.id = "11";
    nanjing.name = "南京路店";
    nanjing.area_id = "2";
    nanjing.address = "上海市南京东路 1 号";
    nanjing.city = "黄浦区";
    nanjing.shop_no = "SH001";
    nanjing.shop_type = "旗舰店";
    nanjing.phone = "021-60000001";
    nanjing.open_time = "09:00-22:00";
    nanjing.floor_area = "320";
    // Keeps the area, city, opening hours and floor area of the first store.
    web_store_t huaihai = nanjing;
    huaihai.id = "12";
    huaihai.name = "淮海路店";
    huaihai.address = "上海市淮海中路 2 号";
    huaihai.shop_no = "SH002";
    huaihai.shop_type = "标准店";
    huaihai.phone = "021-60000002";
    model.stores = {nanjing, huaihai};

    // The cameras name this service by its id "T1" in their service_id.
    web_relay_service_t relay;
    relay.id = "T1";
    relay.sn = "KXRELAY01";
    relay.nat1_port = 7000;
    relay.nat2_port = 7001;
    relay.relay_port = 7100;
    relay.server_sn = "KXSRV01";
    model.relay_services = {relay};

    web_camera_t cashier;
    cashier.id = 201;
    cashier.serial = "KX0000000001";
    cashier.guid = "cam-201";
    cashier.name = "收银台";
    cashier.store_id = "11";
    cashier.uri = "tcp://127.0.0.1:9001";
    cashier.lan_uri = "tcp://127.0.0.1:9001";
    cashier.service_id = "T1";
    // Both further cameras are copies of the first, so they keep its service_id "T1"; id, serial,
    // guid and addresses are set anew to keep them distinct.
    web_camera_t door = cashier;
    door.id = 202;
    door.serial = "KX0000000002";
    door.guid = "cam-202";
    door.name = "门口";
    door.store_id = "12";
    // The online state is a text, "true" or "false", not a bool.
    door.online = "false";
    door.uri = door.lan_uri = "tcp://127.0.0.1:9002";
    web_camera_t recorder = cashier;
    recorder.id = 203;
    recorder.serial = "KX0000000003";
    recorder.guid = "nvr-203";
    recorder.name = "录像机";
    recorder.store_id = "12";
    // The channels are one text of number and name pairs, parted by commas: channel 0 and channel
    // 1 here.
    recorder.channels = "0:大厅,1:仓库";
    recorder.model = "KX-N4";
    recorder.uri = recorder.lan_uri = "tcp://127.0.0.1:9003";
    model.cameras = {cashier, door, recorder};

    // Each template is id, name, comment and its list of types. The sample report below points to
    // template 1 and names its types 11 and 12.
    model.templates = {{"1", "日常巡店", "每日", {{"11", "陈列"}, {"12", "卫生"}}},
                       {"2", "安全检查", "", {{"21", "消防"}}}};
    // The members are given by position: kind, id, title, time, content, images, serial number,
    // device name, state. The alarm carries the serial number and name of the door camera above,
    // so it can be matched to a device.
    model.messages = {
        {"notice",
         "n1",
         "春节营业安排",
         "2026-01-10T09:00:00.000",
         "除夕 18:00 闭店",
         {},
         "",
         "",
         0},
        {"notice",
         "n2",
         "新品上架",
         "2026-02-01T09:00:00.000",
         "本周新品",
         {"a.jpg", "b.jpg"},
         "",
         "",
         0},
        {"alarm",
         "a1",
         "门口移动侦测",
         "2026-02-02T22:10:00.000",
         "移动侦测报警",
         {},
         "KX0000000002",
         "门口",
         0},
        {"system", "s1", "系统升级", "2026-01-05T01:00:00.000", "凌晨维护", {}, "", "", 0}};
    web_report_t report;
    report.id = "r1";
    report.title = "南京路店巡店报告";
    report.status = 2;
    report.shop_id = "11";
    // Reports name people in the form "guid-101", not by the plain user id "101".
    report.user_id = "guid-101";
    report.handler_id = "guid-102";
    report.comment = "货架不整齐";
    report.template_id = "1";
    report.type_ids = "11,12";
    report.images = "r1a.jpg,r1b.jpg";
    report.time = "2026-02-03T10:00:00.000";
    // The task is a copy of the report, so status 2, both people, the comment and the template
    // carry over. The flag, store, title, images and time are what differ.
    web_report_t task = report;
    task.id = "t1";
    task.task = true;
    task.title = "淮海路店整改";
    task.shop_id = "12";
    task.images = "";
    task.time = "2026-02-04T10:00:00.000";
    model.reports = {report, task};
    return model;
}

namespace {

// Turns the array under `key` into a list, one call of `read` for each item, in file order. A
// missing key gives an empty list and no error. The property tree keeps array items under empty
// names, hence the unused half of the pair.
template <class T, class Read>
std::vector<T> read_list(const pt::ptree& root, const char* key, Read read) {
    std::vector<T> list;
    if (const auto child = root.get_child_optional(key))
        for (const auto& [unused, item] : *child) list.push_back(read(item));
    return list;
}

// For arrays of plain texts, where the value is the item's own data and not a member of it.
std::vector<std::string> read_texts(const pt::ptree& item, const char* key) {
    return read_list<std::string>(item, key, [](const pt::ptree& p) { return p.data(); });
}

}  // namespace

// Reads a whole model or throws runtime_error with the path in its text. The get() calls below
// carry a default, which is used when the key is absent and also when its text doesn't convert: a
// "nat1Port" of "x" gives 0.
web_model_t load_web_model(const std::string& path) {
    pt::ptree root;
    try {
        pt::read_json(path, root);
    } catch (const pt::json_parser_error& e) {
        throw std::runtime_error("web model " + path + ": " + e.what());
    }
    try {
        web_model_t model;
        // Where the default is the member itself, as here, the value set by the type's own
        // initializer stays.
        model.company = root.get("company", model.company);
        model.users = read_list<web_user_t>(root, "users", [](const pt::ptree& p) {
            web_user_t u;
            u.id = p.get("id", "");
            u.name = p.get("name", "");
            u.password = p.get("password", "");
            u.real_name = p.get("realName", "");
            u.mobile = p.get("mobile", "");
            u.email = p.get("email", "");
            u.department = p.get("department", "");
            u.position = p.get("position", "");
            u.avatar = p.get("avatar", "");
            u.im_user = p.get("imUser", "");
            u.im_pass = p.get("imPass", "");
            u.actor = p.get("actor", 0);
            u.power_value = p.get("powerValue", 0LL);
            u.roles = read_texts(p, "roles");
            // Absent and empty differ: without the key the optional stays unset, while an empty
            // array sets it to a list of no modules.
            if (p.get_child_optional("licenseModules"))
                u.license_modules = read_texts(p, "licenseModules");
            return u;
        });
        // An area without a parent goes to the top of the tree, "0".
        model.areas = read_list<web_area_t>(root, "areas", [](const pt::ptree& p) {
            return web_area_t{p.get("id", ""), p.get("name", ""), p.get("parentId", "0")};
        });
        model.stores = read_list<web_store_t>(root, "stores", [](const pt::ptree& p) {
            // The file has no key for city_sent, so it keeps its initial value.
            web_store_t st;
            st.id = p.get("id", "");
            st.name = p.get("name", "");
            st.area_id = p.get("areaId", "");
            st.address = p.get("address", "");
            st.icon = p.get("icon", "");
            st.city = p.get("city", "");
            st.shop_no = p.get("shopNo", "");
            st.shop_type = p.get("shopType", "");
            st.phone = p.get("phone", "");
            st.open_time = p.get("openTime", "");
            st.floor_area = p.get("area", "");
            return st;
        });
        model.relay_services =
            read_list<web_relay_service_t>(root, "relayServices", [](const pt::ptree& p) {
                web_relay_service_t r;
                r.id = p.get("id", "");
                r.sn = p.get("sn", "");
                r.nat1_host = p.get("nat1Host", r.nat1_host);
                r.nat1_port = p.get("nat1Port", 0);
                r.nat2_host = p.get("nat2Host", r.nat2_host);
                r.nat2_port = p.get("nat2Port", 0);
                r.relay_host = p.get("relayHost", r.relay_host);
                r.relay_port = p.get("relayPort", 0);
                r.start = p.get("start", r.start);
                r.end = p.get("end", r.end);
                r.server_sn = p.get("serverSn", "");
                return r;
            });
        // A camera without an id gets the one after the camera before it: ids 5, none, none become
        // 5, 6, 7. This relies on read_list going through the items in file order. Ids given in
        // the file are taken as they are.
        long long next_id = 1;
        model.cameras = read_list<web_camera_t>(root, "cameras", [&](const pt::ptree& p) {
            web_camera_t c;
            c.id = p.get("id", next_id);
            next_id = c.id + 1;
            c.serial = p.get("serial", "");
            // The serial must be read first, as the default guid is made from it, in the same form
            // BindDevice uses.
            c.guid = p.get("guid", "guid-" + c.serial);
            c.name = p.get("name", "");
            c.store_id = p.get("storeId", "");
            c.channels = p.get("channels", "");
            c.online = p.get("online", c.online);
            c.uri = p.get("uri", "");
            // Falls back to the address just read, so the order of these two lines matters.
            c.lan_uri = p.get("lanUri", c.uri);
            c.login_key = p.get("loginKey", "");
            c.model = p.get("model", c.model);
            c.software = p.get("software", c.software);
            c.last_update = p.get("lastUpdate", c.last_update);
            c.media_type = p.get("mediaType", 0);
            c.use_transfer = p.get("useTransfer", 1);
            c.service_id = p.get("serviceId", "");
            return c;
        });
        model.templates = read_list<web_template_t>(root, "templates", [](const pt::ptree& p) {
            // The types are a list within each template, so they are read by a second read_list on
            // the item and not on the root.
            web_template_t t{p.get("id", ""), p.get("name", ""), p.get("comment", ""), {}};
            t.types = read_list<std::pair<std::string, std::string>>(
                p, "types",
                [](const pt::ptree& q) { return std::pair(q.get("id", ""), q.get("name", "")); });
            return t;
        });
        model.messages = read_list<web_message_t>(root, "messages", [](const pt::ptree& p) {
            return web_message_t{
                p.get("kind", ""), p.get("id", ""),         p.get("title", ""),
                p.get("time", ""), p.get("content", ""),    read_texts(p, "images"),
                p.get("sn", ""),   p.get("deviceName", ""), p.get("state", 0)};
        });
        model.reports = read_list<web_report_t>(root, "reports", [](const pt::ptree& p) {
            web_report_t r;
            r.id = p.get("id", "");
            // Read before the status, whose default depends on it: 0 for a task, 1 for a plain
            // report.
            r.task = p.get("task", false);
            r.title = p.get("title", "");
            // A task named without a status is one still to be carried out.
            r.status = p.get("status", r.task ? 0 : 1);
            r.shop_id = p.get("shopId", "");
            r.user_id = p.get("userId", "");
            r.handler_id = p.get("handlerId", "");
            r.comment = p.get("comment", "");
            r.template_id = p.get("templateId", "");
            r.type_ids = p.get("typeIds", "");
            r.images = p.get("images", "");
            r.time = p.get("time", "");
            return r;
        });
        // These names stand at the root of the file, not within a list.
        model.start_picture = root.get("startPicture", "");
        model.login_picture1 = root.get("loginPicture1", "");
        model.login_picture2 = root.get("loginPicture2", "");
        model.login_picture3 = root.get("loginPicture3", "");
        return model;
    } catch (const pt::ptree_error& e) {
        // Puts the file's path before the message, as for a file that is not valid JSON.
        throw std::runtime_error("web model " + path + ": " + e.what());
    }
}

}  // namespace kx::sim
