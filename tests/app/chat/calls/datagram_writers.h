#pragma once
// Which threads write datagrams: the test program's own sendmsg (Qt's datagram sockets send
// with it; the program's definition comes before the C library's) notes each socket that a
// thread other than the watching one wrote to. Only sockets below a bound are watched (a test
// process has a few hundred descriptors at most).
namespace kx::test {

// From now on the calling thread is the one writer expected; what was noted is forgotten.
void watchDatagramWriters();
// Whether a thread other than the watching one wrote a datagram to `fd` since.
bool writtenFromAnotherThread(int fd);

}  // namespace kx::test
