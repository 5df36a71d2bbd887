// Devices: binding a camera to a store and renaming a device. Binding needs the caller's right
// 0x1000; a bound camera is in the next group list. Scripted results of the model answer in
// place of either.
#include <algorithm>

#include "soap_operations.h"

namespace kx::sim {

namespace {

// The next free number among `ids` (texts or numbers).
long long next_id(const std::vector<long long>& ids) {
    long long highest = 0;
    for (long long id : ids) highest = std::max(highest, id);
    return highest + 1;
}

// The new device id, or 0 when refused (no right, an unknown store, a bound serial number, no
// device key).
soap_answer_t bind_device(soap_context_t& c) {
    if (!c.caller) return not_signed_in(c);
    if (c.model.bind_device_result)
        return ok(c.reply.result("BindDevice", std::to_string(*c.model.bind_device_result)));
    const auto refuse = [&] { return ok(c.reply.result("BindDevice", "0")); };
    long long gid = 0;
    if (!parse_integer(c.param("gid"), gid)) return bad_parameter(c, "gid");
    const std::string sn = c.param("sn");
    if (!may_add_stores_and_devices(*c.caller) || sn.empty() || c.param("pass").empty() ||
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
    if (c.model.rename_device_result)
        return ok(c.reply.result("RenameDevice", xml_escape(*c.model.rename_device_result)));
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
    operations["BindDevice"] = bind_device;
    operations["RenameDevice"] = rename_device;
}

}  // namespace kx::sim
