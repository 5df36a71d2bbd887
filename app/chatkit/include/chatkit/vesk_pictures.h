#pragma once
// The kit's pictures by name ("VeskUIResource.bundle/chatBar_face", "chatListCellHead"): a PNG
// of that name in the app's bundle when there is one, else the kit's own drawing of it, so that
// every name the kit shows has a picture. A name the kit has no picture for gives a null picture
// and is reported as missing (core/app_pictures.h); an empty name is no name and gives nothing.
#include <QImage>
#include <QString>

namespace kx::app {

QImage veskPicture(const QString& name);
// The same without the report, for a helper that draws pictures of its own beyond the kit's.
QImage veskPictureIfDrawn(const QString& name);

}  // namespace kx::app
