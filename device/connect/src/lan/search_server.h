#pragma once
// Search endpoints: put the search's request documents on the local network over UDP and turn
// every datagram received into a _DEVICE_SEARCH_RES_INL for the search's answer handler.
//   broadcast_server: sends to the network's directed broadcast address, port 21000, from the
//                     local address, port 21000; resends its search request on a timer.
//   multicast_server: sends to 239.255.244.244, port 22000, once per request; listens on port
//                     22001, joined to 239.255.244.245.
// Everything runs on the endpoint's strand, which is the search's.
#include <memory>
#include <string>

#include "connect/device_search.h"
#include "connect/local_net_info.h"
#include "runtime/active_object.h"
#include "runtime/timer.h"
#include "runtime/udp_socket.h"

using search_answer_cb_t = bas::callback<void(_DEVICE_SEARCH_RES_INL, int)>;

inline constexpr unsigned short lan_broadcast_port = 21000;
inline constexpr unsigned short lan_multicast_send_port = 22000;
inline constexpr unsigned short lan_multicast_listen_port = 22001;
inline constexpr const char lan_multicast_send_group[] = "239.255.244.244";
inline constexpr const char lan_multicast_answer_group[] = "239.255.244.245";
inline constexpr const char lan_broadcast_fallback[] = "192.168.20.255";
// A broadcast answer of this many bytes or fewer is not a device's.
inline constexpr unsigned lan_broadcast_min_answer = 100;

class search_server_t : public bas::active_object_tt<search_server_t> {
public:
    search_server_t() = default;
    virtual ~search_server_t() = default;

    virtual int server_type() const = 0;

    void set_answer_handler(const search_answer_cb_t& handler) { answer_ = handler; }
    // Posts the sending of request to the strand (the job holds a reference).
    void start_server(std::string request);
    // Posts the network information and the resend interval to the strand.
    void init_server(const _LOCAL_NET_INFO& net, int64_t interval_ms);

    // Active-object hooks: closing closes the sockets and the timer for good (a send posted by
    // the resend timer just before the close finds the endpoint closed and does nothing);
    // cleaning drops the handler.
    void on_close() {
        closed_ = true;
        i_close_server();
    }
    void on_clean() { answer_.reset(); }

protected:
    virtual void i_open_server(const std::string& request) = 0;
    virtual void i_close_server() = 0;

    void i_init_server(_LOCAL_NET_INFO net, int64_t interval_ms);
    // Receives one datagram into the buffer on socket; the completion runs i_on_received.
    void receive(const udp_socket_r& socket);
    // Sends text to host:port through socket; the text lives until the send has completed,
    // which then starts the receive loop.
    void send(const udp_socket_r& socket, const char* host, unsigned short port,
              std::shared_ptr<const std::string> text);
    virtual void i_on_sent(unsigned int error) = 0;
    virtual void i_on_received(char* sender, int error, unsigned int length) = 0;
    // Reads the datagram of `length` bytes in the buffer and reports it.
    void report_answer(const char* sender, unsigned int length);

    search_answer_cb_t answer_;
    bool closed_ = false;  // strand only
    _LOCAL_NET_INFO net_{};
    int64_t interval_ms_ = 5000;
    char buffer_[8192];
};

class broadcast_server final : public search_server_t {
public:
    int server_type() const override;

private:
    void i_open_server(const std::string& request) override;
    void i_close_server() override;
    void i_on_sent(unsigned int error) override;
    void i_on_received(char* sender, int error, unsigned int length) override;
    void on_send_packet();

    udp_socket_r socket_;
    std::string broadcast_address_;
    timer_r timer_;
    std::shared_ptr<const std::string> request_;  // the search request, resent on the timer
    bool receiving_ = false;
    bas::callback<void()> resend_;
};

class multicast_server final : public search_server_t {
public:
    int server_type() const override;

private:
    void i_open_server(const std::string& request) override;
    void i_close_server() override;
    void i_on_sent(unsigned int error) override;
    void i_on_received(char* sender, int error, unsigned int length) override;

    udp_socket_r send_socket_;
    udp_socket_r recv_socket_;
    bool receiving_ = false;
};
