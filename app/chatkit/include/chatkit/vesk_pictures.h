#pragma once
// The kit's pictures by name ("VeskUIResource.bundle/chatBar_face", "chatListCellHead"): a PNG
// of that name in the app's bundle when there is one, else the kit's own drawing of it, so that
// every name the kit shows has a picture. Unknown names give a null picture.
#include <QImage>
#include <QString>

namespace kx::app {

QImage veskPicture(const QString& name);

}  // namespace kx::app
