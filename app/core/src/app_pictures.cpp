#include "core/app_pictures.h"

namespace kx::app {

Q_LOGGING_CATEGORY(kxPicturesLog, "kx.pictures")

QImage missingPicture(const char* helper, const QString& name) {
    qCWarning(kxPicturesLog).nospace() << helper << " has no picture named \"" << name << '"';
    return {};
}

}  // namespace kx::app
