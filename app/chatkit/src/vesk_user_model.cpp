/*
 * Builds a user row's model from a buddy, with username and placeholder picture as starting
 * values.
 */
#include "chatkit/vesk_user_model.h"

#include "chatkit/vesk_pictures.h"

namespace kx::app {

VeskUserModel::VeskUserModel(ImBuddy buddy)
    : buddy_(std::move(buddy)),
      nickname_(buddy_.username),
      avatarImage_(veskPicture(placeholderName())) {}

}  // namespace kx::app
