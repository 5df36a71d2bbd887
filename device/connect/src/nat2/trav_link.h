#pragma once
// The once-only guard of a control link's result, shared by the link (its connecter) and the
// traversal thread it starts. The first report wins; a report after the connecter was destroyed
// or after another report is refused. Counted: the connecter and a traversal each hold one
// reference.
#include <atomic>
#include <mutex>

#include "connect/nat2/xstun_client.h"

struct trav_link_t {
    std::atomic<int> refs{1};
    std::mutex mx;
    connecter* c = nullptr;  // null once the connecter is destroyed
    bool reported = false;
};

trav_link_t* trav_link_new(connecter* c);
void trav_link_retain(trav_link_t* link);
void trav_link_release(trav_link_t* link);
// Calls the client's result callback with (connecter, sock, status) unless the link has
// reported already or its connecter is gone; true when it did.
bool trav_link_report(trav_link_t* link, long sock, trav_status_t status);
// The connecter is going: later reports are refused.
void trav_link_detach(trav_link_t* link);
