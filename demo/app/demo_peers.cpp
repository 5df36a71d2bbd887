/*
 * Starts the demo's servers in one constructor, in an order set by what each needs from the one
 * before. The cameras come first, because their serials and addresses are filled into the JSON
 * model. That model and the TLS files are written to the folder, then the web service is built
 * from them with the sample data added. The TURN server precedes the chat server, whose options
 * take its address, port and secret, as well as the accounts from the web service's model. The
 * rooms go in last, once the chat server exists.
 */
#include "demo_peers.h"

#include <QDateTime>
#include <fstream>
#include <stdexcept>

#include "sim/message_sample.h"
#include "sim/store_tree_sample.h"

namespace demo {
namespace {

// Works on its own copy of the text, so the caller's string stays as it was. `from` must not be
// empty: an empty string matches at every position and the loop would never end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a `to` that contains `from` is not replaced
    // again. With "a" to "aa" in "aba", the matches are at 0 and then 3, giving "aabaa".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The demo company: two users (full home and video-only home), two areas, two stores, one
// camera in each store, one relay service, one inspection template, a few dated messages.
const char* const kModel = R"({
  "company": "kxdemo",
  "users": [
    {"id": "101", "name": "zhangsan", "password": "pass1234", "realName": "张三",
     "mobile": "13800000001", "department": "运营部", "position": "督导",
     "imUser": "kx_zhangsan", "imPass": "im-zhangsan", "actor": 1, "powerValue": 4194303,
     "roles": ["督导"], "licenseModules": ["Video", "Patrol", "Settings"]},
    {"id": "102", "name": "lisi", "password": "lisi1234", "realName": "李四",
     "mobile": "13800000002", "department": "运营部", "position": "店长",
     "imUser": "kx_lisi", "imPass": "im-lisi", "actor": 2, "powerValue": 255,
     "roles": ["店长"], "licenseModules": ["Video"]}
  ],
  "areas": [{"id": "1", "name": "华东区", "parentId": "0"}, {"id": "2", "name": "上海", "parentId": "1"}],
  "stores": [
    {"id": "11", "name": "南京路店", "areaId": "2", "address": "上海市南京东路 1 号",
     "icon": "store-11.png"},
    {"id": "12", "name": "淮海路店", "areaId": "2", "address": "上海市淮海中路 2 号",
     "icon": "store-12.png"}
  ],
  "relayServices": [{"id": "T1", "sn": "KXRELAY01", "nat1Port": 7000, "nat2Port": 7001,
                     "relayPort": 7100, "serverSn": "KXSRV01"}],
  "cameras": [
    {"id": 201, "serial": "@SERIAL1@", "name": "收银台", "storeId": "11", "uri": "@URI1@", "serviceId": "T1"},
    {"id": 202, "serial": "@SERIAL2@", "name": "门口", "storeId": "12", "uri": "@URI2@", "serviceId": "T1"}
  ],
  "templates": [{"id": "1", "name": "日常巡店", "comment": "每日", "types": [
    {"id": "1", "name": "卫生清洁"}, {"id": "2", "name": "商品陈列"}]}],
  "reports": [
    {"id": "r21", "title": "南京路店日常巡店", "status": 3, "shopId": "11", "userId": "guid-101",
     "handlerId": "guid-102", "templateId": "1", "typeIds": "1", "images": "r21a.jpg",
     "comment": "价签缺失", "time": "2026-03-01T10:00:00.000"},
    {"id": "r22", "title": "淮海路店卫生检查", "status": 1, "shopId": "12", "userId": "guid-101",
     "handlerId": "guid-102", "templateId": "1", "typeIds": "1,2", "images": "",
     "time": "2026-02-28T15:30:00.000"},
    {"id": "t21", "task": true, "title": "南京路店例行巡查", "status": 0, "shopId": "11",
     "userId": "guid-101", "templateId": "1", "images": "t21a.jpg",
     "time": "2026-03-02T08:00:00.000"}
  ],
  "messages": [
    {"kind": "notice", "id": "n1", "title": "春季陈列调整", "time": "2026-03-01T09:00:00.000"},
    {"kind": "task", "id": "t1", "title": "南京路店巡检", "time": "2026-03-02T09:00:00.000"},
    {"kind": "alarm", "id": "a1", "title": "门口移动侦测", "time": "2026-03-03T21:15:00.000"}
  ]
})";

}  // namespace

demo_peers_t::demo_peers_t(const std::string& folder) {
    cameras_[0] = std::make_unique<embedded_camera_t>();
    cameras_[1] = std::make_unique<embedded_camera_t>();

    std::string model = kModel;
    // The values go into the JSON unescaped, so a serial or address must hold no quote or
    // backslash. Camera 0 lands in store 11, camera 1 in store 12.
    model = replace_all(model, "@SERIAL1@", cameras_[0]->serial());
    model = replace_all(model, "@URI1@", cameras_[0]->uri());
    model = replace_all(model, "@SERIAL2@", cameras_[1]->serial());
    model = replace_all(model, "@URI2@", cameras_[1]->uri());
    // Written only after all four placeholders are filled, since load_web_model reads this file
    // back below.
    kx::test::write_text_file(folder + "/web-model.json", model);

    // A TLS client compares the host it connects to with the certificate, so this one fits only
    // connections made to 127.0.0.1.
    const kx::test::pem_pair_t server = ca_.issue("127.0.0.1");
    kx::test::write_text_file(folder + "/server.pem", server.cert);
    kx::test::write_text_file(folder + "/server.key", server.key);
    // Only the CA's certificate is written out, not its key.
    kx::test::write_text_file(folder + "/ca.pem", ca_.pem().cert);
    kx::sim::web_config_t web;
    web.cert_file = folder + "/server.pem";
    web.key_file = folder + "/server.key";
    web.model_file = folder + "/web-model.json";
    // The store screens' sample tree beside the demo company's own stores.
    web.model = kx::sim::load_web_model(web.model_file);
    // The samples are added to the loaded model; nothing here writes them back to web-model.json.
    kx::sim::add_store_tree_sample(*web.model);
    // Announcements, system messages and a week and more of alarms up to now.
    kx::sim::add_message_sample(*web.model,
                                QDateTime::currentDateTime()
                                    .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"))
                                    .toStdString());
    web_ = std::make_unique<kx::sim::web_service_t>(web);

    // Calls find their way through the TURN server the chat server announces.
    turn_ = std::make_unique<kx::sim::turn_server_t>(kx::sim::turn_options_t{});
    kx::sim::prosody_options_t chat;
    chat.domain = "store.kxinspect";
    chat.turn_host = turn_->address();
    chat.turn_port = turn_->port();
    chat.turn_secret = turn_->secret();
    // A user with an empty im_user gets no chat account.
    for (const auto& user : web_->model().users)
        if (!user.im_user.empty()) chat.accounts.push_back({user.im_user, user.im_pass});
    chat_ = std::make_unique<kx::sim::prosody_server_t>(chat);
    // What the company's chat already holds: a public group anyone joins, made by the store
    // manager (a group's id names its owner, as the app makes it), and a chat room.
    kx::sim::prosody_room_t group;
    // The part before the dot must equal the owner set below, which is also an imUser in kModel;
    // change all three together.
    group.id = "kx_lisi.6f1d2c8e4b7a49c0a3e5d7f9b1c2e4a6";
    group.name = "门店陈列交流群";
    group.description = "各门店陈列经验交流";
    group.owner = "kx_lisi";
    chat_->add_room(chat_->muc_service(), group);
    kx::sim::prosody_room_t room;
    room.id = "storehall";
    room.name = "店长交流室";
    room.description = "店长每日碰头";
    // Unlike the group, this room has no owner set and belongs to the chatroom service, not the
    // MUC service.
    chat_->add_room(chat_->chatroom_service(), room);
}

}  // namespace demo
