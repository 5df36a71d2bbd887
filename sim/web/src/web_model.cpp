#include "sim/web_model.h"

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <stdexcept>

namespace kx::sim {

namespace pt = boost::property_tree;

const web_user_t* web_model_t::find_user(const std::string& sign_in_name) const {
    const auto at = sign_in_name.rfind('@');
    if (at == std::string::npos || sign_in_name.substr(at + 1) != company) return nullptr;
    const std::string name = sign_in_name.substr(0, at);
    for (const auto& user : users)
        if (user.name == name) return &user;
    return nullptr;
}

web_model_t default_web_model() {
    web_model_t model;
    model.users = {{"101", "zhangsan", "pass1234", "张三", "13800000001"},
                   {"102", "lisi", "lisi&<pw>", "李四", "13800000002"}};
    model.areas = {{"1", "华东区", ""}, {"2", "上海", "1"}};
    model.stores = {{"11", "南京路店", "2", "上海市南京东路 1 号"},
                    {"12", "淮海路店", "2", "上海市淮海中路 2 号"}};
    model.cameras = {{"KX0000000001", "收银台", "11", true, "127.0.0.1", 0},
                     {"KX0000000002", "门口", "12", false, "127.0.0.1", 0}};
    return model;
}

namespace {

template <class T, class Read>
std::vector<T> read_list(const pt::ptree& root, const char* key, Read read) {
    std::vector<T> list;
    if (const auto child = root.get_child_optional(key))
        for (const auto& [unused, item] : *child) list.push_back(read(item));
    return list;
}

}  // namespace

web_model_t load_web_model(const std::string& path) {
    pt::ptree root;
    try {
        pt::read_json(path, root);
    } catch (const pt::json_parser_error& e) {
        throw std::runtime_error("web model " + path + ": " + e.what());
    }
    web_model_t model;
    model.company = root.get("company", model.company);
    model.users = read_list<web_user_t>(root, "users", [](const pt::ptree& p) {
        return web_user_t{p.get("id", ""), p.get("name", ""), p.get("password", ""),
                          p.get("realName", ""), p.get("mobile", "")};
    });
    model.areas = read_list<web_area_t>(root, "areas", [](const pt::ptree& p) {
        return web_area_t{p.get("id", ""), p.get("name", ""), p.get("parentId", "")};
    });
    model.stores = read_list<web_store_t>(root, "stores", [](const pt::ptree& p) {
        return web_store_t{p.get("id", ""), p.get("name", ""), p.get("areaId", ""),
                           p.get("address", "")};
    });
    model.cameras = read_list<web_camera_t>(root, "cameras", [](const pt::ptree& p) {
        return web_camera_t{p.get("serial", ""),
                            p.get("name", ""),
                            p.get("storeId", ""),
                            p.get("online", true),
                            p.get("relayHost", "127.0.0.1"),
                            p.get("relayPort", 0)};
    });
    return model;
}

}  // namespace kx::sim
