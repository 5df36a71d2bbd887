#pragma once
// The small stateful model behind the simulated web service: a company with its users, areas,
// stores, cameras and recorders with their relay services, inspection templates and dated
// messages, loaded from a JSON file (or the built-in one) so that scenarios hold together.
// Unknown keys are ignored; a file that cannot be read is an error.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kx::sim {

struct web_user_t {
    std::string id;
    std::string name;  // sign-in user name (without "@company")
    std::string password;
    std::string real_name;  // "NickName"
    std::string mobile;
    std::string email;
    std::string department;
    std::string position;
    std::string avatar;
    std::string im_user;
    std::string im_pass;
    int actor = 0;
    long long power_value = 0;
    std::vector<std::string> roles;
    // Absent: the reply has no "LicenseModules" element.
    std::optional<std::vector<std::string>> license_modules;
};

// A camera, or a recorder whose "channels" text lists "index:name" entries joined by ",".
struct web_camera_t {
    long long id = 0;  // the device id the stores list
    std::string serial;
    std::string guid;
    std::string name;
    std::string store_id;
    std::string channels;         // "" for a camera
    std::string online = "true";  // sent as is: the app takes only "true" as online
    std::string uri;              // scheme://host:port
    std::string lan_uri;
    std::string login_key;
    std::string model = "KX-C1";
    std::string software = "1.0.0";
    std::string last_update = "2026-01-01T08:00:00.000";
    int media_type = 0;
    int use_transfer = 1;
    std::string service_id;  // the relay service it uses; "" none
};

// A relay service: two NAT servers and a relay server.
struct web_relay_service_t {
    std::string id;  // "TransferServiceID"
    std::string sn;
    std::string nat1_host = "127.0.0.1";
    int nat1_port = 0;
    std::string nat2_host = "127.0.0.1";
    int nat2_port = 0;
    std::string relay_host = "127.0.0.1";
    int relay_port = 0;
    std::string start = "2026-01-01T00:00:00.000";
    std::string end = "2036-01-01T00:00:00.000";
    std::string server_sn;
};

struct web_store_t {
    std::string id;
    std::string name;
    std::string area_id;
    std::string address;
    std::string icon;
    std::string city;
    std::string shop_no;
    std::string shop_type;
    std::string phone;
    std::string open_time;
    std::string floor_area;
    std::string time = "2026-01-01T08:00:00.000";
    bool city_sent = true;  // false: its particulars come without a "City" element
};

struct web_area_t {
    std::string id;
    std::string name;
    std::string parent_id;  // "0" or "" at the top
};

struct web_template_t {
    std::string id;
    std::string name;
    std::string comment;
    std::vector<std::pair<std::string, std::string>> types;  // (id, name)
};

// A dated message that the unread counters count: kind "system", "notice" or "alarm"; time in
// the server form "yyyy-MM-ddTHH:mm:ss.SSS".
struct web_message_t {
    std::string kind;
    std::string id;
    std::string title;
    std::string time;
    std::string content;
    std::vector<std::string> images;  // notices: picture addresses
    std::string sn;                   // alarms: the camera
    std::string device_name;
    int state = 0;
};

// A patrol report, or a task (a report to be carried out) when `task` is set.
struct web_report_t {
    std::string id;
    bool task = false;
    std::string title;
    // 1 finished, 2 awaiting rectification, 3 awaiting review; a task also 0, not carried out yet
    int status = 1;
    std::string shop_id;
    std::string user_id;     // the inspector's guid
    std::string handler_id;  // the handler's guid
    std::string comment;
    std::string amend_comment;
    std::string template_id;
    std::string type_ids;  // item ids joined by ","
    std::string images;    // picture names joined by ","
    std::string device_guids;
    std::string time;
    std::vector<std::string> comments;  // JSON objects {"message", "attach"}
};

// A check-in the service accepted.
struct web_attendance_t {
    std::string user_id;
    int type = 0;
    std::string lng, lat, addr, images, time, agent_id;
};

struct web_model_t {
    std::string company = "kxdemo";
    std::vector<web_user_t> users;
    std::vector<web_area_t> areas;
    std::vector<web_store_t> stores;
    std::vector<web_camera_t> cameras;
    std::vector<web_relay_service_t> relay_services;
    std::vector<web_template_t> templates;
    std::vector<web_message_t> messages;
    std::vector<web_report_t> reports;
    // Runtime state the operations add to.
    std::vector<std::pair<std::string, std::string>> captchas;  // (mobile, code), newest last
    std::vector<std::string> feedback;
    // Pictures sent inline (avatars with "UpdateProfile", store icons with "AddShop"): stored
    // name -> picture bytes.
    std::map<std::string, std::string> avatars;
    std::vector<web_attendance_t> attendance;
    // Set: "AddShop" answers this result and adds nothing (a refusal, an odd code).
    std::optional<long long> add_shop_result;
    // Set: "BindDevice" and "RenameDevice" answer these results and change nothing (a refusal,
    // a negative code, "True").
    std::optional<long long> bind_device_result;
    std::optional<std::string> rename_device_result;
    // The start and sign-in pictures "GetAppSettings" names (addresses without "http://");
    // empty: the service's own "/images/..." addresses.
    std::string start_picture, login_picture1, login_picture2, login_picture3;
    // The service's "now" in the server form; empty: the clock. New reports and comments are
    // dated by it.
    std::string now;

    const web_user_t* find_user(const std::string& sign_in_name) const;  // "name@company"
    web_user_t* find_user_by_id(const std::string& id);
    const web_store_t* find_store(const std::string& id) const;
};

web_model_t default_web_model();
// Throws std::runtime_error with the reason when the file cannot be read or parsed.
web_model_t load_web_model(const std::string& path);

}  // namespace kx::sim
