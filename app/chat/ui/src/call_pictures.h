#pragma once
// The call page's own pictures, drawn in code: its background "callBg.png" and the round mute
// and loudspeaker buttons, "call_silence.png" and "call_out.png" with their chosen states
// "call_silence_h.png" and "call_out_h.png" (a white disc behind a dark glyph).
#include <QImage>
#include <QString>

namespace kx::app {

// The picture named `name`, or a null picture when it is none of the call page's.
QImage drawCallPicture(const QString& name);

}  // namespace kx::app
