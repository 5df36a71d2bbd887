#include "core/im_attachment_limits.h"

#include <algorithm>

#include "platform/picture_uses.h"

namespace kx::app {

qint64 imAttachmentBound(const ImAttachmentLimits& limits, ImMessageBodyType type, bool thumbnail) {
    // Pictures are bounded by the uses they are read for: the row's thumbnail (a video's too),
    // the tapped picture; the file of what was fetched is read no larger than it may be there.
    const auto fileBoundOf = [](platform::PictureUse use) {
        return platform::pictureLimits(use, 1).maxFileBytes;
    };
    // A thumbnail is read for the row; what is fetched of it is what a thumbnail is.
    const qint64 thumbnailBound =
        std::min(limits.thumbnailBytes, fileBoundOf(platform::PictureUse::chatThumbnail));
    switch (type) {
        case ImMessageBodyType::image:
            return thumbnail ? thumbnailBound : fileBoundOf(platform::PictureUse::chatPicture);
        case ImMessageBodyType::video:
            return thumbnail ? thumbnailBound : limits.videoBytes;
        case ImMessageBodyType::voice:
            return thumbnail ? 0 : limits.voiceBytes;
        case ImMessageBodyType::file:
            return thumbnail ? 0 : limits.fileBytes;
        default:
            return 0;
    }
}

qint64 imShownAttachmentBound(const ImAttachmentLimits& limits, ImMessageBodyType type,
                              bool thumbnail) {
    return imAttachmentBound(limits, type, thumbnail || type == ImMessageBodyType::image);
}

QString imAttachmentKindName(ImMessageBodyType type, bool thumbnail) {
    if (thumbnail) return QStringLiteral("thumbnail");
    switch (type) {
        case ImMessageBodyType::image:
            return QStringLiteral("picture");
        case ImMessageBodyType::video:
            return QStringLiteral("video");
        case ImMessageBodyType::voice:
            return QStringLiteral("voice message");
        default:
            return QStringLiteral("file");
    }
}

}  // namespace kx::app
