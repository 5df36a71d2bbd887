#pragma once
// The recording playback screen reads in landscape while the phone stays in portrait: the
// picture is turned a quarter turn clockwise (its top towards the screen's right edge) and
// keeps its own aspect, as large as the area allows and centred in it.
#include <QRect>
#include <QSize>

namespace kx::app {

// The part of an area of `width` x `height` that a picture of `picture` size takes once turned a
// quarter turn; empty for an empty area or picture.
QRect quarterTurnedPictureArea(int width, int height, QSize picture);

}  // namespace kx::app
