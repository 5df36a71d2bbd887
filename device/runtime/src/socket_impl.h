#pragma once
// socket_t: the implementation behind socket_r. Completion members (i_on_*) run on the
// socket's strand; the rest runs on the calling thread (see runtime/socket.h).
#include <atomic>
#include <cstddef>
#include <memory>

#include "net_asio.h"
#include "runtime/socket.h"

class socket_t : public bas::active_object_tt<socket_t> {
public:
    using stream_t = net_asio::ip::tcp::socket;

    // Asynchronous operations.
    void close_socket();
    void send(void* data, unsigned int length, callback_m* done);
    void send_buffer(buffer* buf, callback_m* done);
    void recv(void* data, unsigned int length, callback_m* done);
    void recv_some(void* data, unsigned int length, callback_m* done);
    callback_m* hook_on_send(const bas::callback<void(int, int)>& cb);
    callback_m* hook_on_recv(const bas::callback<void(int, int)>& cb);
    callback_m* hook_on_error(const bas::callback<void(int)>& cb);

    // Blocking operations and options.
    int attach_socket(int fd);
    void get_peer_addr(char* text, unsigned short* port);
    void set_no_delay(bool on);
    int set_send_buffer_size(unsigned int size);
    int set_send_low_watermark(unsigned int size);
    std::size_t write(void* data, unsigned int length);
    int32_t write_buffer(buffer* buf);
    std::size_t read(void* data, unsigned int length);
    int32_t read_buffer(buffer* buf);
    std::size_t read_some(void* data, unsigned int length);

    // The stream socket, made unopened (on the strand's io_service) when there is none yet. The
    // connector connects it, the acceptor accepts into it.
    stream_t& get_socket();

    // Completions, on the strand.
    void i_on_sended(callback_m* done, const net_error_code& ec, unsigned int bytes);
    void i_on_buffer_sended(callback_m* done, const net_error_code& ec, unsigned int bytes,
                            buffer* buf);
    void i_on_recved(callback_m* done, const net_error_code& ec, unsigned int bytes);

    // Last clean-up before destruction (on the strand): closes and deletes the stream socket and
    // empties the hooks.
    void on_clean();

    // Whether the owner closed the stream since the last connect began. Closing a connecting
    // socket shuts it down first, which the kernel reports to the attempt as a reset; an attempt
    // that ends after the owner's close ends because of it.
    bool closed_by_owner() const noexcept {
        return closed_by_owner_.load(std::memory_order_acquire);
    }
    void begin_connect() noexcept { closed_by_owner_.store(false, std::memory_order_release); }

private:
    // Gives the completion to done (taking over the reference the call took), else to hook.
    static void deliver(callback_m* done, const bas::callback<void(int, int)>& hook, int error,
                        unsigned int bytes);
    void report_error(int error);
    void shutdown_and_close();
    // The descriptor of an open stream socket, or -1.
    int open_descriptor() const;
    int32_t transfer_buffer(buffer* buf, bool sending);

    std::unique_ptr<stream_t> stream_;
    bas::callback<void(int)> on_error_;
    bas::callback<void(int, int)> on_send_;
    bas::callback<void(int, int)> on_recv_;
    std::atomic<bool> closed_by_owner_{false};
};
