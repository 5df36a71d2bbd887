#pragma once
// Connect policies: which login outcome of an attempt reaches the session, and whether it is
// final. The login handshake owns the policy and is its only caller (no lock).

class connect_policy_t {
public:
    connect_policy_t() = default;
    virtual ~connect_policy_t() = default;

    enum : int { state_failed = 0, state_ok = 1, state_none = 2 };

    // Stores n only while no total is set yet.
    void set_total(int n) {
        if (total_ == 0) total_ = n;
    }
    void set_reported(int n) { reported_ = n; }
    // ct 1..3: the way's login succeeded (ok) or failed; other ct values change nothing.
    void set_state(int ct, bool ok) {
        if (ct >= 1 && ct <= 3) state_[ct - 1] = ok ? state_ok : state_failed;
    }

    // Whether the outcome of way ct (result 0 logged in, else an error) is reported now. May
    // clear *is_auth (the outcome is final); never sets it.
    virtual bool decide(int result, int ct, int* is_auth) const = 0;

    int state(int ct) const { return (ct >= 1 && ct <= 3) ? state_[ct - 1] : state_none; }
    int total() const { return total_; }
    int reported() const { return reported_; }

protected:
    int state_[3] = {state_none, state_none, state_none};
    int total_ = 0;
    int reported_ = 0;
};

// Prefers the direct and peer-to-peer ways; a relay login counts only while neither has logged in.
class default_connect_policy_t : public connect_policy_t {
public:
    static connect_policy_t* create() { return new default_connect_policy_t(); }
    bool decide(int result, int ct, int* is_auth) const override;
};

// The relay way wins over the others.
class relay_first_connect_policy_t : public connect_policy_t {
public:
    static connect_policy_t* create() { return new relay_first_connect_policy_t(); }
    bool decide(int result, int ct, int* is_auth) const override;
};

// Policy for a selector of connect_info_t: 3 relay first, anything else the default policy.
connect_policy_t* make_connect_policy(int selector);
