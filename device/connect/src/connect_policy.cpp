/*
 * Decides, as a way reports its result, whether that outcome is to be taken, weighing it against
 * the states of ways 1, 2 and 3. A true return takes the outcome, and is_auth is set to 0 when it
 * is final and otherwise keeps the caller's value. One policy prefers ways 1 and 2, the other way
 * 3.
 */
#include "connect/connect_policy.h"

namespace {
constexpr int ok = connect_policy_t::state_ok;
constexpr int failed = connect_policy_t::state_failed;
constexpr int none = connect_policy_t::state_none;
}  // namespace

bool default_connect_policy_t::decide(int result, int ct, int* is_auth) const {
    const int s1 = state(1), s2 = state(2), s3 = state(3);
    if (reported_ == total_) {
        // The last outcome the attempt expects: whatever is reported now is final.
        *is_auth = 0;
        if (ct == 1 || ct == 2) return true;
        if (ct == 3) return !(s1 == ok || s2 == ok);
        return false;
    }
    switch (ct) {
        case 1:
            // A success of way 1 is taken once way 2 is failed or none; a failure is taken only if
            // way 2 failed too and way 3 is not none. Case 2 mirrors this.
            if (result == 0 ? (s2 == failed || s2 == none) : (s2 == failed && s3 != none)) {
                *is_auth = 0;
                return true;
            }
            return false;
        case 2:
            if (result == 0 ? (s1 == failed || s1 == none) : (s1 == failed && s3 != none)) {
                *is_auth = 0;
                return true;
            }
            return false;
        case 3:
            if (result != 0) return false;
            if (s1 != ok && s2 != ok) {
                // Final only when both preferred ways have already failed.
                if (s1 == failed && s2 == failed) *is_auth = 0;
                return true;
            }
            return false;
        default:
            return false;
    }
}

bool relay_first_connect_policy_t::decide(int result, int ct, int* is_auth) const {
    const int s1 = state(1), s2 = state(2), s3 = state(3);
    if (reported_ == total_) {
        *is_auth = 0;
        if (ct == 1 || ct == 2) return s3 != ok;
        return ct == 3;
    }
    if (result != 0) return false;
    switch (ct) {
        case 1:
        case 2: {
            const int other = ct == 1 ? s2 : s1;
            if (other != ok && s3 != ok) {
                // With way 3 failed, the preferred way can no longer win and this success is
                // final; with way 3 at none, the success is taken but is_auth is left alone.
                if (s3 == failed) *is_auth = 0;
                return true;
            }
            return false;
        }
        case 3:
            *is_auth = 0;
            return true;
        default:
            return false;
    }
}

connect_policy_t* make_connect_policy(int selector) {
    if (selector == 3) return relay_first_connect_policy_t::create();
    return default_connect_policy_t::create();
}
