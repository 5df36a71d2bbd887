#pragma once
// The texts behind the keys the contact, application, public-group and room-list screens show;
// any other key goes to the chat screens' table. Formats use %1 for their argument.
#include <QString>

namespace kx::app {

QString contactText(const QString& key);

}  // namespace kx::app
