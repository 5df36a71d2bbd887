#pragma once
// Every use the app reads pictures from outside for, with its bounds in one table: the box its
// place on the screen shows the picture in (a picture is read no larger, device pixels
// included), the size it may declare, what its decoding may hold, the bytes of its file or
// reply. A thumbnail's row asks for little, the photo browser for a screen and a zoom, a picture
// the user sends on for what it is sent at. What the caches keep of pictures has its budget
// here too.
//
// Pictures from outside, from the reading to what is kept.
//
// Pictures from outside (a peer's file, a server's reply, a stored start picture, a file the user
// picks) are decoded by one reader only, `platform::readPicture` (`platform/picture_reader.h`):
// the size the header declares is checked against the caller's bounds first, so a few bytes
// declaring 30,000 x 30,000 pixels are refused without an allocation, and the reading runs on the
// global queue, its answer handed to an owner on the main thread (`readPictureLater`,
// `dispatchToGlobalThenMain`): the image loader, the photo model, the thumbnail grid, the launch
// and sign-in screens, the image picker's library, the chat rows, a tapped and a forwarded chat
// picture. A picture that is refused shows as a missing one does. A picture is read at the size it
// is shown: every reading names its use, whose bounds come from one table
// (`platform/picture_uses.h`: the box of its place on the screen, with the device pixel ratio, and
// the pixels it may declare, the bytes its decoding may hold, the bytes of its file), and the
// reader scales while it decodes, so a thumbnail declaring 8,192 x 8,192 pixels holds a row's 120
// x 120 and its decoding a few megabytes (a kind the decoder cannot scale is judged from its
// header and bounded lower). The uses: a chat row's thumbnail (also a message's picture shown in
// its row when it came without a thumbnail), a tapped chat picture, a forwarded picture, head
// pictures, store pictures, the start pictures (fetched, stored and shown), the thumbnails of
// grids and rows (reports, tasks, announcements, alarms), a server's photo in the photo browser
// and the single-picture and annotate screens, the app's own photo files and the picker's library
// files. What is kept of pictures has a budget: the image loader's memory
// (`platform::PictureCache`, 32 MiB, the least recently used going first, by address and box) also
// keeps the chat rows' thumbnails, so opening a chat again decodes nothing it kept; the rows
// themselves hold only the scaled thumbnails; the photo browser holds the pictures of the page
// shown and its neighbours (an annotated photo keeps its own). The user's own camera photos are
// encoded (JPEG, PNG, Base64) the same way off the GUI thread when a press sends them (check-in,
// profile, announcement, the single-photo screen's leave, the report review, the task, adding a
// store, a chat picture), the press's guard (`KXFormSubmission`) holding until the request went.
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
