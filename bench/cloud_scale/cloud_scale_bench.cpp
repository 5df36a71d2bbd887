// A large account's device tree, at 10 000 and 100 000 devices of a generated company:
//
//  - cloud_load: the client loads the tree and its relay configuration from the simulated cloud
//    service on loopback (GetTime, GetGroupList, GetDeviceList, GetTransferServiceInfoEx,
//    GetDeviceTransferConfig), beside a reference that sends the same five requests through the
//    same transport and reads the replies with libxml2 into flat records and hash maps (the same
//    exchanges, the same entries, no tree). Wall time (the work spans the client's strand and the
//    service's thread); `cpu_s` is the process's CPU time of one load, service included, and
//    `client_cpu_s` the same less the service's time answering (the client's share).
//  - the list updates, on the tree with the entries already read, each beside a reference that
//    applies the same entries to flat records and hash maps: a refreshed group list (devices
//    moved between stores, groups gone), a refreshed device list (devices unbound, new ones),
//    the same device list again (nothing changed), a first group list that moves every device
//    out of the top level, and a device list that drops half of one flat group.
//
// Each list update also runs cold (`_cold`): the caches emptied between the setup and the
// measured update, ours and the reference's alike. The setup has just written the whole tree, so
// the small company's update otherwise reads it from the cache and the large one's from memory:
// the warm rows' growth measures the cache as much as the code.
//
// Every run checks its results. Interleaved and repeated by default.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench_main.h"
#include "cloud/tree/device_manager.h"
#include "cloud/tree/tree_updates.h"
#include "cloud/web_service.h"
#include "cold_caches.h"
#include "company_sizes.h"
#include "interleaved.h"
#include "runtime/callback.h"
#include "runtime/log.h"
#include "runtime/memory.h"
#include "sim/cloud_company.h"
#include "sim/cloud_service_sim.h"
#include "soap_request.h"

namespace {

using namespace std::chrono_literals;
using cloud_test::soap_request;
using kx::bench::interval_t;
using kx::sim::cloud_company_spec_t;
using kx::sim::cloud_model_t;
using W = websvc_intf_t;

double now_s(clockid_t id) {
    return kx::bench::clock_seconds(id);
}

void check(benchmark::State& state, bool ok, const char* what) {
    if (!ok) state.SkipWithError(what);
}

cloud_model_t company(int devices, uint32_t seed = 3) {
    cloud_company_spec_t spec;
    spec.seed = seed;
    spec.devices = devices;
    return kx::sim::make_company(spec);
}

// One result of an asynchronous call, waited for with a bound.
template <class... T>
struct one_result_t {
    std::mutex lock;
    std::condition_variable done;
    bool has = false;
    std::tuple<T...> value;
    bas::callback<void(T...)> callback() {
        return bas::callback<void(T...)>([this](T... v) {
            std::lock_guard guard(lock);
            value = std::tuple<T...>(v...);
            has = true;
            done.notify_all();
        });
    }
    bool wait() {
        std::unique_lock guard(lock);
        return done.wait_for(guard, 300s, [&] { return has; });
    }
};

// ---- Loading over the wire ----

std::string content(xmlNode* n) {
    xmlChar* t = xmlNodeGetContent(n);
    std::string s = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return s;
}

// The entries of a reply's Result element, each as its fields by name.
template <class Fn>
bool for_each_entry(const char* text, const char* result, Fn fn) {
    text += std::strspn(text, " \t\r\n");  // the body starts with the blank line's end
    xmlDoc* doc = xmlReadMemory(text, int(std::strlen(text)), nullptr, nullptr, XML_PARSE_HUGE);
    if (!doc) return false;
    std::vector<xmlNode*> walk{xmlDocGetRootElement(doc)};
    xmlNode* found = nullptr;
    for (std::size_t i = 0; i < walk.size() && !found; ++i) {
        for (xmlNode* c = walk[i]->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE) continue;
            if (std::strcmp(reinterpret_cast<const char*>(c->name), result) == 0) found = c;
            walk.push_back(c);
        }
    }
    if (found) {
        for (xmlNode* e = found->children; e; e = e->next)
            if (e->type == XML_ELEMENT_NODE) fn(e);
    }
    xmlFreeDoc(doc);
    return found != nullptr;
}

struct flat_device_t {
    std::string name, sn, last_update, channel, relay;
    int group = 0, use = 0, relay_port = 0;
};
struct flat_service_t {
    std::string nat1, nat2, relay;
    int port1 = 0, port2 = 0, relay_port = 0;
};
struct flat_account_t {
    std::unordered_map<int, flat_device_t> devices;
    std::unordered_map<int, std::pair<int, std::string>> groups;  // parent, name
    std::unordered_map<std::string, flat_service_t> services;
};

// The reference: the five exchanges through the transport, read into flat maps.
interval_t reference_load(benchmark::State& state, const kx::sim::cloud_service_sim_t& sim,
                          const cloud_model_t& m) {
    server_r server(bio_new);
    server.set_addr("http://127.0.0.1", sim.port());
    flat_account_t account;
    auto exchange = [&](const char* op, const std::string& params, auto read) {
        one_result_t<bool> result;
        bas::callback<void(unsigned int, const char*)> done(
            [&](unsigned int code, const char* text) {
                if (code != 0) std::fprintf(stderr, "reference: %s answered %#x\n", op, code);
                bas::callback<void(bool)> r = result.callback();
                r(code == 0 && text && read(text));
            });
        server.send_message(op, mem_strdup(soap_request(op, params).c_str()), done.get());
        return result.wait() && std::get<0>(result.value);
    };
    auto field = [](xmlNode* e, const char* name) {
        for (xmlNode* c = e->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE &&
                std::strcmp(reinterpret_cast<const char*>(c->name), name) == 0)
                return content(c);
        return std::string();
    };
    const double w0 = now_s(CLOCK_MONOTONIC), c0 = now_s(CLOCK_PROCESS_CPUTIME_ID);
    bool ok = exchange("GetTime", "", [](const char*) { return true; });
    ok = ok && exchange("GetGroupList", "", [&](const char* text) {
             return for_each_entry(text, "GetGroupListResult", [&](xmlNode* e) {
                 const int id = std::atoi(field(e, "ID").c_str());
                 account.groups[id] = {std::atoi(field(e, "ParentID").c_str()), field(e, "Name")};
                 for (xmlNode* c = e->children; c; c = c->next) {
                     if (c->type != XML_ELEMENT_NODE ||
                         std::strcmp(reinterpret_cast<const char*>(c->name), "Devices") != 0)
                         continue;
                     for (xmlNode* d = c->children; d; d = d->next)
                         if (d->type == XML_ELEMENT_NODE)
                             account.devices[std::atoi(content(d).c_str())].group = id;
                 }
             });
         });
    ok = ok && exchange("GetDeviceList", "", [&](const char* text) {
             return for_each_entry(text, "GetDeviceListResult", [&](xmlNode* e) {
                 flat_device_t& d = account.devices[std::atoi(field(e, "ID").c_str())];
                 d.name = field(e, "Name");
                 d.sn = field(e, "SN");
                 d.last_update = field(e, "LastUpdate");
                 d.channel = field(e, "Channel");
             });
         });
    ok = ok && exchange("GetTransferServiceInfoEx", "", [&](const char* text) {
             return for_each_entry(text, "GetTransferServiceInfoExResult", [&](xmlNode* e) {
                 account.services.try_emplace(
                     field(e, "TransferServiceID"),
                     flat_service_t{field(e, "NATServerIP1"), field(e, "NATServerIP2"),
                                    field(e, "RelayServerIP"),
                                    std::atoi(field(e, "NATServerPort1").c_str()),
                                    std::atoi(field(e, "NATServerPort2").c_str()),
                                    std::atoi(field(e, "RelayServerPort").c_str())});
             });
         });
    ok =
        ok && exchange("GetDeviceTransferConfig", "<deviceID>-1</deviceID>", [&](const char* text) {
            return for_each_entry(text, "GetDeviceTransferConfigResult", [&](xmlNode* e) {
                auto d = account.devices.find(std::atoi(field(e, "DeviceID").c_str()));
                if (d == account.devices.end()) return;
                d->second.use = std::atoi(field(e, "UseTransferService").c_str());
                auto s = account.services.find(field(e, "ServiceID"));
                if (s == account.services.end()) return;
                d->second.relay = s->second.relay;
                d->second.relay_port = s->second.relay_port;
            });
        });
    const interval_t taken{now_s(CLOCK_MONOTONIC) - w0, now_s(CLOCK_PROCESS_CPUTIME_ID) - c0};
    if (!ok || account.devices.size() != m.devices.size())
        std::fprintf(stderr, "reference: ok %d, %zu devices of %zu\n", int(ok),
                     account.devices.size(), m.devices.size());
    check(state, ok && account.devices.size() == m.devices.size(), "reference load");
    server.reset();
    return taken;
}

// The service builds a list's reply once for each state of its account and keeps it; the first
// request of each list is answered before the loop, so that building it is charged to neither
// the client nor the reference (whichever ran first would pay it).
bool prime_service(const kx::sim::cloud_service_sim_t& sim) {
    server_r server(bio_new);
    server.set_addr("http://127.0.0.1", sim.port());
    bool ok = true;
    for (const auto& [op, params] : {std::pair<const char*, const char*>{"GetGroupList", ""},
                                     {"GetDeviceList", ""},
                                     {"GetTransferServiceInfoEx", ""},
                                     {"GetDeviceTransferConfig", "<deviceID>-1</deviceID>"}}) {
        one_result_t<bool> result;
        bas::callback<void(unsigned int, const char*)> done(
            [&](unsigned int code, const char*) { result.callback()(code == 0); });
        server.send_message(op, mem_strdup(soap_request(op, params).c_str()), done.get());
        ok = ok && result.wait() && std::get<0>(result.value);
    }
    server.reset();
    return ok;
}

interval_t client_load(benchmark::State& state, const kx::sim::cloud_service_sim_t& sim,
                       const cloud_model_t& m, const std::string& relay_of_first,
                       double& service_cpu) {
    websvc_r ws(bio_new);
    ws.set_addr("http://127.0.0.1", sim.port());
    const double s0 = sim.busy_cpu_seconds();
    const double w0 = now_s(CLOCK_MONOTONIC), c0 = now_s(CLOCK_PROCESS_CPUTIME_ID);
    one_result_t<int, bool> groups, relay;
    {
        auto cb = groups.callback();
        ws.call(&W::get_group_list, cb.get());
    }
    const bool listed = groups.wait();
    {
        auto cb = relay.callback();
        ws.call(&W::get_transfer_service_info_ex, cb.get());
    }
    const bool relayed = relay.wait();
    const interval_t taken{now_s(CLOCK_MONOTONIC) - w0, now_s(CLOCK_PROCESS_CPUTIME_ID) - c0};
    service_cpu = sim.busy_cpu_seconds() - s0;
    cloud::device_manager_r tree(ws.get(&W::get_tree));
    {
        cloud::device_tree_lock_t hold(tree);
        check(state, listed && std::get<0>(groups.value) == 0 && relayed, "load results");
        check(state, tree.get_all_device_count() == int32_t(m.devices.size()), "device count");
        // The first configured device has its service's relay server.
        cloud::device_r d = tree.find_device_by_id(m.configs.front().device);
        void* out = nullptr;
        int32_t length = 0;
        if (d) d.get_device_config(cloud::DEVICE_COMMAND_WITH_SERVERS, &out, &length);
        auto* r = static_cast<cloud::_NODE_RECORD*>(out);
        const auto* servers = r ? static_cast<cloud::_TRANSFER_SERVER_INFO*>(r->extra) : nullptr;
        check(state,
              servers && servers->relay_server_ip && relay_of_first == servers->relay_server_ip,
              "relay servers");
    }
    tree.reset();
    ws.reset();
    return taken;
}

void BM_cloud_load(benchmark::State& state) {
    const cloud_model_t m = company(int(state.range(0)));
    kx::sim::cloud_service_sim_t sim;
    sim.set_model(m);
    check(state, prime_service(sim), "service primed");
    std::string relay_of_first;
    for (const auto& s : m.services)
        if (s.id == m.configs.front().service) relay_of_first = s.relay_ip;
    double cpu = 0, service = 0;
    int runs = 0;
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            double service_cpu = 0;
            interval_t t = client_load(state, sim, m, relay_of_first, service_cpu);
            cpu += t.cpu;
            service += service_cpu;
            ++runs;
            return t;
        },
        [&] { return reference_load(state, sim, m); }, kx::bench::ratio_clock::wall);
    if (runs) {
        state.counters["cpu_s"] = cpu / runs;
        state.counters["client_cpu_s"] = (cpu - service) / runs;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_cloud_load)->Apply(kx::bench::at_company_sizes);

// ---- List updates on the tree ----

using namespace cloud;

char* text(const std::string& s) {
    return const_cast<char*>(s.c_str());
}

// The group list's entries applied: groups, placements, the groups it no longer names.
void group_list(device_tree_updates_t& up, device_manager_r tree, const cloud_model_t& m) {
    up.begin_group_list();
    up.expect_groups(int32_t(m.groups.size()));
    std::vector<int32_t> ids;
    ids.reserve(m.groups.size());
    for (const auto& g : m.groups) {
        ids.push_back(g.id);
        up.update_group_node(g.parent, g.id, g.name.c_str(), g.comment.c_str());
        // As the client's reader does: a group's devices placed together.
        up.place_devices(g.id, g.devices.data(), g.devices.size());
    }
    if (!ids.empty()) tree.clear_invalid_group(ids.data(), int32_t(ids.size()));
}

// The device list's entries applied (the unlisted ones left out), then its two removals.
void device_list(device_tree_updates_t& up, device_manager_r tree, const cloud_model_t& m,
                 const std::vector<char>& unlisted) {
    up.begin_device_list();
    up.expect_devices(int32_t(m.devices.size()));
    const auto now = device_tree_updates_t::server_now(kx::sim::k_company_server_time);
    std::vector<int32_t> ids;
    ids.reserve(m.devices.size());
    for (const auto& d : m.devices) {
        if (std::size_t(d.id) < unlisted.size() && unlisted[std::size_t(d.id)]) continue;
        ids.push_back(d.id);
        _WebDeviceInfo e{};
        e.GuId = text(d.guid);
        e.SN = text(d.sn);
        e.Name = text(d.name);
        e.URI = text(d.uri);
        e.EthernetURI = text(d.ethernet_uri);
        e.LastUpdate = d.last_update.empty() ? nullptr : text(d.last_update);
        e.Channel = text(d.channel);
        e.LoginKey = text(d.login_key);
        up.apply_device_entry(d.id, e, now);
    }
    up.drop_missing_devices();
    tree.clear_invalid_device(ids.empty() ? nullptr : ids.data(), int32_t(ids.size()));
}

// The reference: the same entries into flat records and hash maps.
struct flat_tree_t {
    std::unordered_map<int, flat_device_t> devices;
    std::unordered_map<int, std::pair<int, std::string>> groups;
    std::unordered_map<std::string, int> serials;

    void group_list(const cloud_model_t& m) {
        std::unordered_map<int, std::pair<int, std::string>> next;
        next.reserve(m.groups.size());
        for (const auto& g : m.groups) {
            next[g.id] = {g.parent, g.name};
            for (int d : g.devices) devices[d].group = g.id;
        }
        groups.swap(next);
    }
    void device_list(const cloud_model_t& m, const std::vector<char>& unlisted) {
        std::unordered_map<int, flat_device_t> next;
        next.reserve(m.devices.size());
        serials.clear();
        for (const auto& d : m.devices) {
            if (std::size_t(d.id) < unlisted.size() && unlisted[std::size_t(d.id)]) continue;
            flat_device_t& f = next[d.id];
            auto old = devices.find(d.id);
            if (old != devices.end()) f.group = old->second.group;
            f.name = d.name;
            f.sn = d.sn;
            f.last_update = d.last_update;
            f.channel = d.channel;
            serials.emplace(d.sn, d.id);
        }
        devices.swap(next);
    }
};

// Devices moved between stores, one in six unbound, new ones (one per twenty listed), one store
// in seven gone. Every part of the change is the same fraction of the company at each size, so
// the two sizes time the same work per device: only stores (groups without groups under them)
// go, since a region that goes takes a share of the company that depends on the draw rather than
// on the company's size.
cloud_model_t changed(cloud_model_t m, std::vector<char>& unlisted) {
    std::mt19937 rng(99);
    const std::size_t groups = m.groups.size();
    for (std::size_t i = 0; i < groups; ++i) {
        auto& from = m.groups[i].devices;
        std::vector<int> stay;
        for (int d : from) {
            if (rng() % 4 == 0)
                m.groups[rng() % groups].devices.push_back(d);
            else
                stay.push_back(d);
        }
        from = stay;
    }
    const std::size_t added = m.devices.size() / 20;
    unlisted.assign(std::size_t(m.next_id) + added, 0);  // the new ones are listed
    for (const auto& d : m.devices)
        if (rng() % 6 == 0) unlisted[std::size_t(d.id)] = 1;
    for (std::size_t n = 0; n < added; ++n) {
        kx::sim::cloud_device_t d;
        d.id = m.next_id++;
        d.name = "new " + std::to_string(d.id);
        d.sn = "NEW" + std::to_string(d.id);
        d.channel = "1:a";
        m.devices.push_back(d);
    }
    std::unordered_map<int, bool> has_groups;
    for (const auto& g : m.groups) has_groups[g.parent] = true;
    std::erase_if(m.groups, [&](const kx::sim::cloud_group_t& g) {
        return !has_groups.count(g.id) && rng() % 7 == 0;
    });
    return m;
}

struct update_case_t {
    cloud_model_t first, second;
    std::vector<char> none, unlisted;
};

const update_case_t& update_case(int devices) {
    static std::unordered_map<int, update_case_t> cases;
    auto it = cases.find(devices);
    if (it == cases.end()) {
        update_case_t c;
        c.first = company(devices);
        c.second = changed(c.first, c.unlisted);
        it = cases.emplace(devices, std::move(c)).first;
    }
    return it->second;
}

// The measured update, out of line so that a profile can pick out its samples.
template <class Work>
[[gnu::noinline]] void measured_update(Work& work, device_tree_updates_t& up,
                                       device_manager_r tree) {
    work(up, tree);
    benchmark::ClobberMemory();  // no tail call: the frame stays on the stack
}

// Cold: the caches emptied between the setup and the measured update (the setup has just
// written the whole tree, which for the small company then sits in the cache).
template <class Setup, class Work, class Check, class RefSetup, class RefWork>
void tree_update(benchmark::State& state, bool cold, Setup setup, Work work, Check ok,
                 RefSetup ref_setup, RefWork ref_work) {
    std::optional<kx::bench::cache_emptier> emptier;
    if (cold) emptier.emplace();
    kx::bench::interleaved_self_timed(
        state,
        [&] {
            // A handle takes no reference of its own: the tree made here is given back after
            // the measured update, or every iteration would keep its whole tree (and the next
            // one would fill fresh memory the client never touches twice).
            device_manager_r tree(bio_new);
            interval_t t{};
            {
                device_tree_updates_t up(tree);
                device_tree_lock_t hold(tree);
                setup(up, tree);
                if (emptier) emptier->empty();
                const double w0 = now_s(CLOCK_MONOTONIC), c0 = now_s(CLOCK_THREAD_CPUTIME_ID);
                measured_update(work, up, tree);
                t = {now_s(CLOCK_MONOTONIC) - w0, now_s(CLOCK_THREAD_CPUTIME_ID) - c0};
                check(state, ok(up, tree), "tree after the update");
            }
            tree.reset();
            return t;
        },
        [&] {
            flat_tree_t flat;
            ref_setup(flat);
            if (emptier) emptier->empty();
            const double w0 = now_s(CLOCK_MONOTONIC), c0 = now_s(CLOCK_THREAD_CPUTIME_ID);
            ref_work(flat);
            const interval_t t{now_s(CLOCK_MONOTONIC) - w0, now_s(CLOCK_THREAD_CPUTIME_ID) - c0};
            benchmark::DoNotOptimize(flat.devices.size());
            return t;
        });
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

int32_t group_count(device_manager_r tree) {
    int32_t n = 0;
    std::vector<device_r> walk{tree.get_root()};
    for (std::size_t i = 0; i < walk.size(); ++i)
        for (int32_t k = 0; k < walk[i].get_children_count(); ++k) {
            device_r c = walk[i].get_child_at(uint32_t(k));
            if (c.record()->type == NODE_TYPE_GROUP) {
                ++n;
                walk.push_back(c);
            }
        }
    return n;
}

// The groups a refreshed list leaves: those whose ancestors it still names (groups keep their
// place, so a group under a group that went goes with it).
int32_t surviving_groups(const cloud_model_t& m) {
    std::unordered_map<int, bool> ok{{0, true}};
    int32_t n = 0;
    for (const auto& g : m.groups) {
        auto p = ok.find(g.parent);
        const bool kept = p != ok.end() && p->second;
        ok[g.id] = kept;
        n += kept;
    }
    return n;
}

// A refreshed group list on a loaded tree.
void group_list_update(benchmark::State& state, bool cold) {
    const update_case_t& c = update_case(int(state.range(0)));
    tree_update(
        state, cold,
        [&](device_tree_updates_t& up, device_manager_r tree) {
            group_list(up, tree, c.first);
            device_list(up, tree, c.first, c.none);
        },
        [&](device_tree_updates_t& up, device_manager_r tree) { group_list(up, tree, c.second); },
        [&](device_tree_updates_t&, device_manager_r tree) {
            return group_count(tree) == surviving_groups(c.second);
        },
        [&](flat_tree_t& f) {
            f.group_list(c.first);
            f.device_list(c.first, c.none);
        },
        [&](flat_tree_t& f) { f.group_list(c.second); });
}

// A refreshed device list after the refreshed group list.
void device_list_update(benchmark::State& state, bool cold) {
    const update_case_t& c = update_case(int(state.range(0)));
    int32_t expected = 0;
    tree_update(
        state, cold,
        [&](device_tree_updates_t& up, device_manager_r tree) {
            group_list(up, tree, c.first);
            device_list(up, tree, c.first, c.none);
            group_list(up, tree, c.second);
            // Every listed device ends in the tree, at the top level when its group went.
            expected = 0;
            for (const auto& d : c.second.devices) expected += !c.unlisted[std::size_t(d.id)];
        },
        [&](device_tree_updates_t& up, device_manager_r tree) {
            device_list(up, tree, c.second, c.unlisted);
        },
        [&](device_tree_updates_t&, device_manager_r tree) {
            return tree.get_all_device_count() == expected;
        },
        [&](flat_tree_t& f) {
            f.group_list(c.first);
            f.device_list(c.first, c.none);
            f.group_list(c.second);
        },
        [&](flat_tree_t& f) { f.device_list(c.second, c.unlisted); });
}

// The same device list again on a loaded tree, as every refresh of an unchanged company brings
// it: records, serials and channels all stay as they are.
void device_list_refresh(benchmark::State& state, bool cold) {
    const update_case_t& c = update_case(int(state.range(0)));
    tree_update(
        state, cold,
        [&](device_tree_updates_t& up, device_manager_r tree) {
            group_list(up, tree, c.first);
            device_list(up, tree, c.first, c.none);
            group_list(up, tree, c.first);
        },
        [&](device_tree_updates_t& up, device_manager_r tree) {
            device_list(up, tree, c.first, c.none);
        },
        [&](device_tree_updates_t&, device_manager_r tree) {
            return tree.get_all_device_count() == int32_t(c.first.devices.size());
        },
        [&](flat_tree_t& f) {
            f.group_list(c.first);
            f.device_list(c.first, c.none);
            f.group_list(c.first);
        },
        [&](flat_tree_t& f) { f.device_list(c.first, c.none); });
}

// The first group list after a device list: every device moves out of the top level.
void group_list_from_top_level(benchmark::State& state, bool cold) {
    const update_case_t& c = update_case(int(state.range(0)));
    tree_update(
        state, cold,
        [&](device_tree_updates_t& up, device_manager_r tree) {
            device_list(up, tree, c.first, c.none);
        },
        [&](device_tree_updates_t& up, device_manager_r tree) { group_list(up, tree, c.first); },
        [&](device_tree_updates_t& up, device_manager_r tree) {
            return int32_t(tree.get_all_device_count()) == int32_t(c.first.devices.size()) &&
                   up.placed_device_ids().size() < c.first.devices.size();
        },
        [&](flat_tree_t& f) { f.device_list(c.first, c.none); },
        [&](flat_tree_t& f) { f.group_list(c.first); });
}

// One flat group of every device; the device list names every other one.
void device_list_drops_half(benchmark::State& state, bool cold) {
    const int n = int(state.range(0));
    static std::unordered_map<int, std::pair<cloud_model_t, std::vector<char>>> cases;
    auto& [flat_model, odd] = cases[n];
    if (flat_model.devices.empty()) {
        flat_model = company(n);
        flat_model.groups.resize(1);
        flat_model.groups[0].parent = 0;
        flat_model.groups[0].devices.clear();
        odd.assign(std::size_t(n) + 1, 0);
        for (const auto& d : flat_model.devices) {
            flat_model.groups[0].devices.push_back(d.id);
            odd[std::size_t(d.id)] = d.id % 2 == 0;
        }
    }
    static const std::vector<char> none;
    tree_update(
        state, cold,
        [&](device_tree_updates_t& up, device_manager_r tree) {
            group_list(up, tree, flat_model);
            device_list(up, tree, flat_model, none);
            group_list(up, tree, flat_model);
        },
        [&](device_tree_updates_t& up, device_manager_r tree) {
            device_list(up, tree, flat_model, odd);
        },
        [&](device_tree_updates_t&, device_manager_r tree) {
            device_r g = tree.get_root().get_child_at(0);
            return g && g.get_children_count() == (n + 1) / 2 &&
                   g.get_child_at(0).record()->id == 1 && g.get_child_at(1).record()->id == 3;
        },
        [&](flat_tree_t& f) {
            f.group_list(flat_model);
            f.device_list(flat_model, none);
        },
        [&](flat_tree_t& f) { f.device_list(flat_model, odd); });
}

}  // namespace

// Interleaved and repeated unless the command line says otherwise; the device side's log lines
// go nowhere.
int main(int argc, char** argv) {
    kx::set_log_sink({[](void*, int, const char*) {}, nullptr});
    kx::bench::register_warm_and_cold("BM_group_list_update", group_list_update);
    kx::bench::register_warm_and_cold("BM_device_list_update", device_list_update);
    kx::bench::register_warm_and_cold("BM_device_list_refresh", device_list_refresh);
    kx::bench::register_warm_and_cold("BM_group_list_from_top_level", group_list_from_top_level);
    kx::bench::register_warm_and_cold("BM_device_list_drops_half", device_list_drops_half);
    return kx::bench::run_benchmarks(
        argc, argv,
        {"--benchmark_enable_random_interleaving=true", "--benchmark_repetitions=3",
         "--benchmark_report_aggregates_only=true"});
}
