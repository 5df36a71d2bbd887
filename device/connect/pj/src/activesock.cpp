/*
 * Turns Asio readiness waits into callbacks: a wait ends inside the queue's poll, and the code
 * then makes the plain non-blocking system call itself and reports the outcome. A start call
 * checks the state under the socket's lock, sets a flag and arms a wait; the handler retakes the
 * lock, acts, and calls back through unlocked(). Sends are tried at once on the caller's thread
 * and are queued only when the system would not take them whole. After pj_activesock_close,
 * handlers still pending find the closed flag and leave the descriptor alone.
 */
#include "pj/activesock.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "ioqueue_impl.h"
#include "pj/errno.h"
#include "pj/log.h"

namespace {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

// Data of one send that did not go out at once.
struct pending_send {
    // The whole message, including any part already sent, so that its size can be reported at the
    // end; offset marks where the next write begins.
    std::vector<char> data;
    std::size_t offset = 0;
    pj_ioqueue_op_key_t* key = nullptr;
    // Selects sendto for a queued datagram. The address is kept by value because the caller's copy
    // may be gone when the socket becomes writable.
    bool has_to = false;
    pj_sockaddr to{};
};

// An interrupted call counts as well: the callers arm a new wait, which ends at once if the socket
// is still ready.
bool would_block(int e) {
    return e == EAGAIN || e == EWOULDBLOCK || e == EINTR;
}

}  // namespace

// Lives on the heap, shared by the owner's reference (until close) and by every pending
// completion, so a completion that arrives after the close finds the record and does nothing.
//
// The socket's completions run one at a time on its strand, whichever thread polls the queue.
// The lock guards the socket's state and descriptor and is never held while a callback runs, so
// callbacks may take their own locks and call into the socket, and code holding those locks may
// call into the socket too; `running` tells a close on another thread which callback to wait for.
struct pj_activesock_t : std::enable_shared_from_this<pj_activesock_t> {
    pj_activesock_t(pj_ioqueue_t* q, int fd)
        : queue(q),
          strand(asio::make_strand(q->context)),
          descriptor(q->context),
          retry(q->context),
          sock(fd) {}

    pj_ioqueue_t* queue;
    asio::strand<asio::io_context::executor_type> strand;
    std::mutex lock;
    // One id is enough because the strand lets only one callback of this socket run at a time.
    std::thread::id running;  // the thread in a callback of this socket, if any
    std::condition_variable callback_returned;
    asio::posix::stream_descriptor descriptor;
    asio::steady_timer retry;  // accept pause after running out of descriptors
    // The same descriptor number that the Asio object owns and closes, kept for the direct system
    // calls. The system may reuse the number after a close, so closed must be tested under the
    // lock before each use.
    int sock;
    int type = SOCK_STREAM;
    pj_activesock_cb cb{};
    void* user_data = nullptr;
    bool closed = false;
    // Points at the record itself. This cycle keeps the raw handle valid with no wait pending, and
    // only pj_activesock_close breaks it.
    std::shared_ptr<pj_activesock_t> owner;  // the handle's reference, dropped by close

    std::vector<char> buffer;  // reads
    // The next recv writes after these bytes.
    std::size_t kept = 0;      // stream remainder at the front of the buffer
    bool reading = false;
    // Chooses ::recvfrom with on_data_recvfrom over ::recv with on_data_read for the current
    // reading.
    bool recvfrom = false;
    std::deque<pending_send> sends;
    bool writing = false;
    bool accepting = false;
    bool connecting = false;

    using guard_t = std::unique_lock<std::mutex>;

    // Runs a callback with the lock let go, marked as running for close.
    template <class Call>
    bool unlocked(guard_t& guard, Call call) {
        // Set before the lock is let go, so a close that gets the lock during the callback sees
        // whom to wait for. That close may also empty cb and set closed, so callers copy the
        // callback pointer first and test closed again before going on.
        running = std::this_thread::get_id();
        guard.unlock();
        const bool go_on = call() != PJ_FALSE;
        guard.lock();
        running = std::thread::id{};
        callback_returned.notify_all();
        return go_on;
    }
    // A completion handler that runs on the socket's strand.
    template <class Handler>
    auto on_strand(Handler handler) {
        // Without the strand, two threads polling the queue could run handlers of one socket
        // together and overwrite running.
        return asio::bind_executor(strand, std::move(handler));
    }

    void wait_readable(bool pj_activesock_t::*on, void (pj_activesock_t::*then)(guard_t&));
    void arm_read();
    void on_readable(guard_t& guard);
    void arm_write();
    void on_writable(guard_t& guard);
    void arm_accept();
    void on_acceptable(guard_t& guard);
    void on_connected(guard_t& guard, pj_status_t status);
    pj_status_t send(pj_ioqueue_op_key_t* key, const void* data, pj_ssize_t* size, unsigned flags,
                     const pj_sockaddr_t* to, int to_len);
};

void pj_activesock_cfg_default(pj_activesock_cfg* cfg) {
    if (cfg) *cfg = pj_activesock_cfg{1, 1, PJ_TRUE};
}

pj_status_t pj_activesock_create(pj_pool_t* pool, pj_sock_t sock, int sock_type,
                                 const pj_activesock_cfg*, pj_ioqueue_t* ioqueue,
                                 const pj_activesock_cb* cb, void* user_data,
                                 pj_activesock_t** asock) {
    if (!pool || sock < 0 || !ioqueue || !cb || !asock) return PJ_EINVAL;
    if (sock_type != SOCK_STREAM && sock_type != SOCK_DGRAM) return PJ_EINVAL;
    // The count is raised before the check so that two creates at once cannot both take the last
    // slot. With max_handles 4, the fifth call gets 4 back from fetch_add, undoes its step and
    // fails.
    if (ioqueue->handles.fetch_add(1) >= ioqueue->max_handles) {
        ioqueue->handles.fetch_sub(1);
        return PJ_ETOOMANY;
    }
    const int fd = static_cast<int>(sock);
    const int flags = ::fcntl(fd, F_GETFL);
    // Must be non-blocking: the handlers call recv, send and accept in loops under the lock and
    // rely on EAGAIN to end them.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        ioqueue->handles.fetch_sub(1);
        return pj_get_os_error();
    }
    std::shared_ptr<pj_activesock_t> a;
    try {
        a = std::make_shared<pj_activesock_t>(ioqueue, fd);
        a->descriptor.assign(fd);
    } catch (const boost::system::system_error& e) {
        // The Asio object closes what it owns when destroyed; releasing first leaves the
        // descriptor with the caller, who still owns it when create fails.
        if (a) a->descriptor.release();
        ioqueue->handles.fetch_sub(1);
        return PJ_STATUS_FROM_OS(e.code().value());
    } catch (const std::bad_alloc&) {
        ioqueue->handles.fetch_sub(1);
        return PJ_ENOMEM;
    }
    a->type = sock_type;
    a->cb = *cb;
    a->user_data = user_data;
    a->owner = a;
    *asock = a.get();
    return PJ_SUCCESS;
}

// On success the handle must not be used again, as the record may be freed on return. The caller
// must not hold a lock that a running callback of this socket needs, since the close waits for
// that callback.
pj_status_t pj_activesock_close(pj_activesock_t* asock) {
    if (!asock) return PJ_EINVAL;
    std::shared_ptr<pj_activesock_t> keep;  // dropped after the lock is let go
    {
        std::unique_lock guard(asock->lock);
        if (asock->closed) return PJ_EINVALIDOP;
        asock->closed = true;
        // With the callbacks emptied, a handler cannot start a new one. Sends still queued are
        // dropped without on_data_sent.
        asock->cb = pj_activesock_cb{};
        error_code ignored;
        asock->retry.cancel();
        asock->descriptor.close(ignored);  // cancels every wait and closes the descriptor
        asock->sends.clear();
        asock->queue->handles.fetch_sub(1);
        // Moved out rather than reset: dropping the last reference here would destroy the mutex
        // while it is locked and the condition variable before the wait below.
        keep = std::move(asock->owner);
        // A callback running on another thread is let finish; one on this thread is the caller.
        const auto me = std::this_thread::get_id();
        // The wait lets the lock go, which the callback's thread needs in order to clear running.
        // A close from inside the callback finds its own id and returns at once instead of waiting
        // for itself.
        asock->callback_returned.wait(
            guard, [&] { return asock->running == std::thread::id{} || asock->running == me; });
    }
    return PJ_SUCCESS;
}

// May be called from a callback, since the lock is not held there.
pj_status_t pj_activesock_set_user_data(pj_activesock_t* asock, void* user_data) {
    if (!asock) return PJ_EINVAL;
    std::lock_guard guard(asock->lock);
    asock->user_data = user_data;
    return PJ_SUCCESS;
}

void* pj_activesock_get_user_data(pj_activesock_t* asock) {
    if (!asock) return nullptr;
    std::lock_guard guard(asock->lock);
    return asock->user_data;
}

// Reads.

namespace {

pj_status_t start_reading(pj_activesock_t* asock, unsigned buff_size, bool recvfrom) {
    if (!asock || buff_size == 0) return PJ_EINVAL;
    std::lock_guard guard(asock->lock);
    // One reading at a time, because the buffer is shared. A read callback cannot restart reading
    // with another size: the flag is still set while it runs.
    if (asock->closed || asock->reading) return PJ_EINVALIDOP;
    asock->buffer.assign(buff_size, 0);
    asock->kept = 0;
    asock->reading = true;
    asock->recvfrom = recvfrom;
    asock->arm_read();
    return PJ_SUCCESS;
}

}  // namespace

pj_status_t pj_activesock_start_read(pj_activesock_t* asock, pj_pool_t*, unsigned buff_size,
                                     pj_uint32_t) {
    return start_reading(asock, buff_size, false);
}

pj_status_t pj_activesock_start_recvfrom(pj_activesock_t* asock, pj_pool_t*, unsigned buff_size,
                                         pj_uint32_t) {
    return start_reading(asock, buff_size, true);
}

// Waits until the descriptor is readable, then runs then() under the lock while the operation
// (reading or accepting) is still on; a cancelled wait (the close) ends it.
void pj_activesock_t::wait_readable(bool pj_activesock_t::*on,
                                    void (pj_activesock_t::*then)(guard_t&)) {
    // The handler holds a shared reference, so the record outlives a close that comes first. The
    // two member pointers let reading and accepting share this code; each flag ends only its own
    // operation.
    descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                          on_strand([self = shared_from_this(), on, then](const error_code& ec) {
                              guard_t guard(self->lock);
                              if (self->closed || !(self.get()->*on)) return;
                              if (ec) {
                                  self.get()->*on = false;
                                  return;
                              }
                              (self.get()->*then)(guard);
                          }));
}

void pj_activesock_t::arm_read() {
    wait_readable(&pj_activesock_t::reading, &pj_activesock_t::on_readable);
}

// Under the lock. Reads what is there and hands it on; re-arms unless the callback stopped it.
void pj_activesock_t::on_readable(guard_t& guard) {
    // One datagram per wait. An error reaches the callback as size 0 with the status, and an empty
    // datagram as size 0 with PJ_SUCCESS, so the callback must look at the status.
    if (recvfrom) {
        pj_sockaddr from{};
        socklen_t from_len = sizeof(from);
        const ssize_t n = ::recvfrom(sock, buffer.data(), buffer.size(), 0, &from.addr, &from_len);
        if (n < 0 && would_block(errno)) return arm_read();
        const pj_status_t status = n < 0 ? pj_get_netos_error() : PJ_SUCCESS;
        const auto call = cb.on_data_recvfrom;
        const bool go_on =
            call && unlocked(guard, [&] {
                return call(this, buffer.data(), n < 0 ? 0 : static_cast<pj_size_t>(n), &from,
                            static_cast<int>(from_len), status);
            });
        // A datagram socket keeps reading after an error (a refused send shows up here); a
        // stream one does not.
        if (closed) return;
        // A read of 0 bytes means end of stream only on a stream socket; on a datagram socket it
        // is an ordinary empty message and reading goes on.
        if (!go_on || (status != PJ_SUCCESS && type == SOCK_STREAM) ||
            (n == 0 && type == SOCK_STREAM)) {
            reading = false;
            return;
        }
        return arm_read();
    }
    // Appends behind the remainder. With a 1000-byte buffer and kept 200, up to 800 bytes are
    // read; if 300 arrive, the callback gets 500 from the start of the buffer, and a remainder of
    // 100 makes the next read start at offset 100.
    const ssize_t n = ::recv(sock, buffer.data() + kept, buffer.size() - kept, 0);
    if (n < 0 && would_block(errno)) return arm_read();
    pj_status_t status = PJ_SUCCESS;
    // On an error or end of stream the callback still gets the kept bytes, together with the
    // status.
    pj_size_t size = kept;
    if (n < 0)
        status = pj_get_netos_error();
    else if (n == 0)
        status = PJ_EEOF;
    else
        size += static_cast<pj_size_t>(n);
    pj_size_t remainder = 0;
    const auto call = cb.on_data_read;
    const bool go_on = call && unlocked(guard, [&] {
                           return call(this, buffer.data(), size, status, &remainder);
                       });
    if (closed) return;
    if (!go_on || status != PJ_SUCCESS) {
        reading = false;
        return;
    }
    // Nothing here moves the remainder: the callback must have put it at the front of the buffer
    // before returning. The cap keeps the next read inside the buffer whatever the callback
    // reports.
    kept = remainder > size ? size : remainder;
    // A recv with no room left returns 0, which would be taken for the end of the stream.
    if (kept >= buffer.size()) {
        // The callback consumed nothing and the buffer is full: no further read could complete.
        reading = false;
        pj_size_t ignored = 0;
        if (const auto too_big = cb.on_data_read)
            unlocked(guard,
                     [&] { return too_big(this, buffer.data(), kept, PJ_ETOOBIG, &ignored); });
        return;
    }
    arm_read();
}

// Sends.

pj_status_t pj_activesock_t::send(pj_ioqueue_op_key_t* key, const void* data, pj_ssize_t* size,
                                  unsigned flags, const pj_sockaddr_t* to, int to_len) {
    if (!data || !size || *size < 0) return PJ_EINVAL;
    std::lock_guard guard(lock);
    if (closed) return PJ_EINVALIDOP;
    const auto* bytes = static_cast<const char*>(data);
    const auto total = static_cast<std::size_t>(*size);
    std::size_t sent = 0;
    // Anything already queued must go first, so a new send then skips the direct attempt and joins
    // the end of the queue.
    if (sends.empty()) {
        while (sent < total) {
            const ssize_t n =
                to ? ::sendto(sock, bytes + sent, total - sent,
                              static_cast<int>(flags) | MSG_NOSIGNAL,
                              static_cast<const sockaddr*>(to), static_cast<socklen_t>(to_len))
                   : ::send(sock, bytes + sent, total - sent,
                            static_cast<int>(flags) | MSG_NOSIGNAL);
            if (n < 0) {
                if (would_block(errno)) break;
                return pj_get_netos_error();
            }
            sent += static_cast<std::size_t>(n);
            if (to) break;  // a datagram goes out whole or not at all
        }
        if (sent == total || (to && sent > 0)) return PJ_SUCCESS;
    }
    // The rest goes out when the socket can take it; on_data_sent reports the whole send.
    pending_send rest;
    try {
        // Copied because the caller may reuse its memory after PJ_EPENDING. If 400 of 1000 bytes
        // went out above, all 1000 are kept with offset 400, and on_data_sent later reports 1000.
        rest.data.assign(bytes, bytes + total);
    } catch (const std::bad_alloc&) {
        return PJ_ENOMEM;
    }
    rest.offset = sent;
    rest.key = key;
    if (to) {
        rest.has_to = true;
        // The address given must be a full IPv4 record, as this many bytes are read whatever
        // to_len says.
        std::memcpy(&rest.to, to, sizeof(sockaddr_in));
    }
    sends.push_back(std::move(rest));
    arm_write();
    return PJ_EPENDING;
}

pj_status_t pj_activesock_send(pj_activesock_t* asock, pj_ioqueue_op_key_t* send_key,
                               const void* data, pj_ssize_t* size, unsigned flags) {
    if (!asock) return PJ_EINVAL;
    return asock->send(send_key, data, size, flags, nullptr, 0);
}

pj_status_t pj_activesock_sendto(pj_activesock_t* asock, pj_ioqueue_op_key_t* send_key,
                                 const void* data, pj_ssize_t* size, unsigned flags,
                                 const pj_sockaddr_t* addr, int addr_len) {
    if (!asock || !addr) return PJ_EINVAL;
    return asock->send(send_key, data, size, flags, addr, addr_len);
}

void pj_activesock_t::arm_write() {
    // One wait serves the whole queue; sends added while it is pending are written by the same
    // handler.
    if (writing) return;
    writing = true;
    descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                          on_strand([self = shared_from_this()](const error_code& ec) {
                              guard_t guard(self->lock);
                              // Cleared before on_writable, which could not arm another wait
                              // otherwise.
                              self->writing = false;
                              if (self->closed || ec) return;
                              self->on_writable(guard);
                          }));
}

// Sends in order until the queue is empty or the socket is full again. A send from another thread
// during a callback may arm a second wait; if the queue is drained by then, its handler finds
// nothing to do.
void pj_activesock_t::on_writable(guard_t& guard) {
    while (!sends.empty() && !closed) {
        pending_send& s = sends.front();
        const ssize_t n =
            s.has_to
                ? ::sendto(sock, s.data.data() + s.offset, s.data.size() - s.offset, MSG_NOSIGNAL,
                           &s.to.addr, sizeof(sockaddr_in))
                : ::send(sock, s.data.data() + s.offset, s.data.size() - s.offset, MSG_NOSIGNAL);
        // Saved at once, as later calls may change errno.
        const int e = errno;
        if (n < 0 && would_block(e)) return arm_write();
        if (n >= 0) {
            s.offset += static_cast<std::size_t>(n);
            if (!s.has_to && s.offset < s.data.size()) continue;
        }
        // Failures are negated statuses, so they cannot be mistaken for a byte count: errno 32
        // becomes 120032 and is reported as -120032. A failed send is removed too, and the loop
        // goes on with the next one.
        const pj_ssize_t result = n < 0 ? -static_cast<pj_ssize_t>(PJ_STATUS_FROM_OS(e))
                                        : static_cast<pj_ssize_t>(s.data.size());
        // The entry is removed before the callback, and s refers into it, so the key and result
        // are taken out first.
        pj_ioqueue_op_key_t* key = s.key;
        sends.pop_front();
        if (const auto call = cb.on_data_sent)
            unlocked(guard, [&] { return call(this, key, result); });
    }
}

// Accepts.

pj_status_t pj_activesock_start_accept(pj_activesock_t* asock, pj_pool_t*) {
    if (!asock) return PJ_EINVAL;
    std::lock_guard guard(asock->lock);
    if (asock->closed || asock->accepting) return PJ_EINVALIDOP;
    asock->accepting = true;
    asock->arm_accept();
    return PJ_SUCCESS;
}

void pj_activesock_t::arm_accept() {
    wait_readable(&pj_activesock_t::accepting, &pj_activesock_t::on_acceptable);
}

void pj_activesock_t::on_acceptable(guard_t& guard) {
    // Takes every connection that is waiting, not one per wait; EAGAIN ends the loop and arms the
    // next wait.
    for (;;) {
        pj_sockaddr from{};
        socklen_t from_len = sizeof(from);
        const int fd = ::accept4(sock, &from.addr, &from_len, SOCK_CLOEXEC);
        if (fd < 0) {
            const int e = errno;
            if (would_block(e)) return arm_accept();
            // The connection failed before it was accepted. The listening socket is still good, so
            // the next one is tried.
            if (e == ECONNABORTED || e == EPROTO) continue;
            // Out of descriptors or memory: try again a little later rather than spin.
            PJ_LOG(3,
                   ("activesock", "accept failed: %s", pj_status_text(PJ_STATUS_FROM_OS(e)).text));
            // The waiting connection keeps the socket readable, so a new wait would end at once.
            // The flag accepting stays set during the pause, and the timer's handler tests it and
            // closed because the timer may have expired just before a close.
            retry.expires_after(std::chrono::milliseconds(100));
            retry.async_wait(on_strand([self = shared_from_this()](const error_code& ec) {
                guard_t retry_guard(self->lock);
                if (!ec && !self->closed && self->accepting) self->arm_accept();
            }));
            return;
        }
        const auto call = cb.on_accept_complete;
        // With no callback nobody would take over the new descriptor, so it is closed here;
        // otherwise it belongs to the callback.
        if (!call) ::close(fd);
        const bool go_on = call && unlocked(guard, [&] {
                               return call(this, fd, &from, static_cast<int>(from_len));
                           });
        if (closed) return;
        if (!go_on) {
            accepting = false;
            return;
        }
    }
}

// Connects.

pj_status_t pj_activesock_start_connect(pj_activesock_t* asock, pj_pool_t*,
                                        const pj_sockaddr_t* remaddr, int addr_len) {
    if (!asock || !remaddr || addr_len <= 0) return PJ_EINVAL;
    std::lock_guard guard(asock->lock);
    if (asock->closed || asock->connecting) return PJ_EINVALIDOP;
    const int rc = ::connect(asock->sock, static_cast<const sockaddr*>(remaddr),
                             static_cast<socklen_t>(addr_len));
    if (rc != 0 && errno != EINPROGRESS) return pj_get_netos_error();
    asock->connecting = true;
    // Connected at once. The callback is posted rather than called, because the lock is held here
    // and completions must run only from the poll.
    if (rc == 0) {
        asio::post(asock->strand, [self = asock->shared_from_this()] {
            pj_activesock_t::guard_t guard(self->lock);
            if (!self->closed) self->on_connected(guard, PJ_SUCCESS);
        });
        return PJ_EPENDING;
    }
    // A socket becomes writable when its connect ends, well or not; SO_ERROR then holds the
    // outcome, with 0 becoming PJ_SUCCESS. Unlike a failed read wait, a failed wait here is
    // reported to the callback as the connect's status.
    asock->descriptor.async_wait(
        asio::posix::descriptor_base::wait_write,
        asock->on_strand([self = asock->shared_from_this()](const error_code& ec) {
            pj_activesock_t::guard_t guard(self->lock);
            if (self->closed) return;
            int e = 0;
            socklen_t len = sizeof(e);
            if (ec)
                e = ec.value();
            else if (::getsockopt(self->sock, SOL_SOCKET, SO_ERROR, &e, &len) != 0)
                e = errno;
            self->on_connected(guard, PJ_STATUS_FROM_OS(e));
        }));
    return PJ_EPENDING;
}

void pj_activesock_t::on_connected(guard_t& guard, pj_status_t status) {
    // Cleared before the callback so that it may start another connect. The callback's return
    // value has no effect.
    connecting = false;
    if (const auto call = cb.on_connect_complete)
        unlocked(guard, [&] { return call(this, status); });
}
