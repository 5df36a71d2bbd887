#pragma once
// Moves the test process into a network namespace of its own: loopback up, with a route for
// the multicast groups (224.0.0.0/4) on it whose source is 127.0.0.1 (loopback's address has
// host scope, so the kernel would otherwise send multicast from 0.0.0.0). Call it first in a test,
// before anything starts a thread (a namespace is a thread's, and threads made afterwards inherit
// it):
//
//   std::string why;
//   if (!kx::test::enter_private_network(why)) GTEST_SKIP() << why;
#include <cstddef>
#include <string>

namespace kx::test {

// False, with the reason, when the namespace cannot be made (no privilege, threads already
// running, no `ip` tool).
bool enter_private_network(std::string& why);

// Sends one datagram of n bytes to address:port from a fresh socket (from_port 0: any port).
// False when it could not be sent.
bool send_datagram(const char* address, unsigned short port, const void* data, size_t n,
                   unsigned short from_port = 0);

}  // namespace kx::test
