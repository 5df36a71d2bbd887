#pragma once
// The small stateful model behind the simulated web service: a company with its users, areas,
// stores and cameras, loaded from a JSON file (or the built-in one) so that scenarios hold
// together. Unknown keys are ignored; a file that cannot be read is an error.
#include <string>
#include <vector>

namespace kx::sim {

struct web_user_t {
    std::string id;
    std::string name;  // sign-in user name (without "@company")
    std::string password;
    std::string real_name;
    std::string mobile;
};

struct web_camera_t {
    std::string serial;
    std::string name;
    std::string store_id;
    bool online = true;
    std::string relay_host = "127.0.0.1";
    int relay_port = 0;
};

struct web_store_t {
    std::string id;
    std::string name;
    std::string area_id;
    std::string address;
};

struct web_area_t {
    std::string id;
    std::string name;
    std::string parent_id;
};

struct web_model_t {
    std::string company = "kxdemo";
    std::vector<web_user_t> users;
    std::vector<web_area_t> areas;
    std::vector<web_store_t> stores;
    std::vector<web_camera_t> cameras;

    const web_user_t* find_user(const std::string& sign_in_name) const;  // "name@company"
};

web_model_t default_web_model();
// Throws std::runtime_error with the reason when the file cannot be read or parsed.
web_model_t load_web_model(const std::string& path);

}  // namespace kx::sim
