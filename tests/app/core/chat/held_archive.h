#pragma once
// A server module that holds the answers of archive queries while a test says so: the account's
// own archive, or the rooms' (loaded on the main host as `extra_module`, on the room services as
// `room_extra_module`). A held query is answered once the test releases it (a slow archive: late,
// and in order), or never. The server's own archive code answers; the module only delays it.
#include <string>

#include "sim/prosody_server.h"

namespace kx::test {

inline const char* const kHeldArchiveModule = R"lua(
-- The account's own archive on the host, a room's on a room service.
local kind = module:get_host_type() == "component" and "bare" or "self";
local name = "iq-set/" .. kind .. "/urn:xmpp:mam:2:query";
prosody.kx_held = prosody.kx_held or {};
prosody.kx_holding = prosody.kx_holding or {};
module:hook(name, function(event)
    if event.kx_released or not prosody.kx_holding[kind] then return; end
    -- As the archive's own handler does on taking a query: what the server kept offline is no
    -- longer sent to a session that reads the archive.
    if kind == "self" then event.origin.mam_requested = true; end
    table.insert(prosody.kx_held, { event = event, fire = function()
        module:fire_event(name, event);
    end });
    return true;
end, 1000);
)lua";

// Which archives hold their answers from now on: "self" (the account's own) or "bare" (a room's).
inline void holdArchiveAnswers(kx::sim::prosody_server_t& server, const std::string& kind) {
    server.run_lua("prosody.kx_holding[\"" + kind + "\"] = true; return \"holding " + kind + "\"",
                   "holding " + kind);
}

// How many queries wait for their answer.
inline int heldArchiveQueries(kx::sim::prosody_server_t& server) {
    const std::string said =
        server.run_lua("return \"held:\" .. #(prosody.kx_held or {}) .. \":\"", "held:");
    const std::size_t at = said.find("held:");
    return std::stoi(said.substr(at + 5));
}

// Every held query is answered now, in the order it came; those that come later are held still
// (an archive read a page at a time that answers each page late).
inline void answerHeldArchiveQueries(kx::sim::prosody_server_t& server) {
    server.run_lua(
        "local list = prosody.kx_held or {}; prosody.kx_held = {}; "
        "for _, h in ipairs(list) do h.event.kx_released = true; h.fire(); end; "
        "return \"answered \" .. #list",
        "answered ");
}

// Every held query is answered now, in the order it came; none is held from now on.
inline void releaseArchiveAnswers(kx::sim::prosody_server_t& server) {
    server.run_lua(
        "prosody.kx_holding = {}; local list = prosody.kx_held or {}; prosody.kx_held = {}; "
        "for _, h in ipairs(list) do h.event.kx_released = true; h.fire(); end; "
        "return \"released \" .. #list",
        "released ");
}

}  // namespace kx::test
