#pragma once
// Every use the app reads pictures from outside for, with its bounds in one table: the box its
// place on the screen shows the picture in (a picture is read no larger, device pixels
// included), the size it may declare, what its decoding may hold, the bytes of its file or
// reply. A thumbnail's row asks for little, the photo browser for a screen and a zoom, a picture
// the user sends on for what it is sent at. What the caches keep of pictures has its budget
// here too.
#include <QString>
#include <QtGlobal>
#include <vector>

#include "platform/picture_reader.h"

namespace platform {

enum class PictureUse {
    chatThumbnail,     // a chat row's picture: a message's thumbnail, or its picture without one
    chatPicture,       // a tapped chat picture in the photo browser
    forwardedPicture,  // a received picture sent on to another chat
    avatar,            // a person's head picture (rows, the chat, the profile)
    storeIcon,         // a store's picture (the store list, the store's details)
    startPicture,      // the launch picture and the sign-in pictures (fetched, stored, shown)
    thumbnail,         // a picture in a grid or a row (reports, tasks, announcements, alarms)
    photo,             // a server's picture in the photo browser, the single-picture and
                       // annotate screens
    cameraPhoto,       // a photo file of the app's own (a snapshot, an annotated photo)
    pickerLibrary,     // a file the user picks from the library, to send or upload
};

struct PictureUseBounds {
    PictureUse use;
    const char* name;
    QSize shownPoints;       // the box on the screen, in points (device independent)
    bool followsPixelRatio;  // the box grows with the screen's device pixel ratio
    qint64 maxPixels;        // declared
    qint64 maxDecodeBytes;   // the decoding's height
    qint64 maxFileBytes;     // the file or reply
};

// The table, one row per use.
const std::vector<PictureUseBounds>& pictureUseTable();

// The bounds of `use` on a screen of `devicePixelRatio` (a box never larger than
// kLargestShownSide a side, so a dense screen cannot ask for more).
PictureLimits pictureLimits(PictureUse use, qreal devicePixelRatio);
// The same on the application's screen; read on the main thread, and handed with the work when
// the reading is elsewhere.
PictureLimits pictureLimits(PictureUse use);

inline constexpr int kLargestShownSide = 3072;

// The image loader's pictures kept in memory (the chat rows' thumbnails among them).
inline constexpr qint64 kPictureCacheBudget = 32LL << 20;

}  // namespace platform
