#pragma once

namespace kx {

// Process-wide set-up of the codec library, done once by the first codec that opens: the
// library's own log lines are switched off, since the codecs report through their results.
void prepare_codec_library();

}  // namespace kx
