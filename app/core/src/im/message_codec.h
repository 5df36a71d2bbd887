#pragma once
// The message bodies and extension dictionaries as JSON: the local store keeps them so, and the
// extension dictionary travels so in the app's own element of a message. Reading checks every
// field's type and the number of bodies; what does not fit is an error, never a crash.
#include <QByteArray>
#include <QJsonObject>
#include <optional>
#include <vector>

#include "core/im_message.h"

namespace kx::app::im {

// At most this many bodies in one message (the app sends one).
inline constexpr int kMaxBodies = 16;

QByteArray bodiesToJson(const std::vector<ImMessageBody>& bodies);
std::optional<std::vector<ImMessageBody>> bodiesFromJson(const QByteArray& json);

QByteArray extToJson(const QVariantMap& ext);
// Nothing for text that is not one JSON object.
std::optional<QVariantMap> extFromJson(const QByteArray& json);

}  // namespace kx::app::im
