#pragma once
// The relay way's queue of redirect targets. A redirect names one or two further relay
// addresses; they are tried in arrival order, one connection at a time. A relay that redirects
// in a loop (A to B to A) or without end would keep the way busy for ever, so every address is
// tried at most once per attempt and at most relay_redirect_limit targets are followed.
#include <cstdint>
#include <deque>
#include <set>
#include <string>

constexpr int relay_redirect_limit = 8;

struct relay_target_t {
    std::string host;
    uint16_t port = 0;
};

class relay_target_queue_t {
public:
    explicit relay_target_queue_t(int limit = relay_redirect_limit) : limit_(limit) {}

    // The address the chain starts with counts as visited.
    void mark_visited(const std::string& host, uint16_t port) { visited_.insert(key(host, port)); }

    // Appends a target unless it was visited or queued before, or the limit is reached.
    // Returns whether it was queued.
    bool push(const std::string& host, uint16_t port) {
        if (followed_ >= limit_) return false;
        if (!visited_.insert(key(host, port)).second) return false;
        queue_.push_back({host, port});
        ++followed_;
        return true;
    }

    bool pop(relay_target_t& out) {
        if (queue_.empty()) return false;
        out = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }

    bool empty() const { return queue_.empty(); }
    void clear() { queue_.clear(); }
    int followed() const { return followed_; }

private:
    static std::string key(const std::string& host, uint16_t port) {
        return host + "#" + std::to_string(port);
    }

    int limit_;
    int followed_ = 0;
    std::deque<relay_target_t> queue_;
    std::set<std::string> visited_;
};
