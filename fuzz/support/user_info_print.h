#pragma once
// The user record the sign-in and the profile read ("GetUserInfo"), field after field, so that two
// readers of one reply can be compared.
#include "core/bootstrap_replies.h"
#include "record_print.h"

namespace kx::fuzz {

inline void print(record_print_t& p, const kx::app::KXUserInfo& u) {
    p << u.guid << u.userId << u.name << u.nickName << u.telephone << u.mobile << u.address
      << u.email << u.isEmailValid << u.actor << u.powerValue << u.useAlarmService
      << u.useTransferService << u.avatar << u.position << u.department << u.imUser << u.imPass
      << u.roles;
}

}  // namespace kx::fuzz
