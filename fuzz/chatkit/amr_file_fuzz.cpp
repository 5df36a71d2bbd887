// A received voice message: an AMR file of any bytes converted to WAV. It ends with frames and a
// WAV file of exactly that many frames, or with an error; never a crash or an endless loop.
//   input: the AMR file's bytes
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "chatkit/vk_voice_converter.h"
#include "memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::fuzz::memory_file_t amr(std::string_view(reinterpret_cast<const char*>(data), size));
    kx::fuzz::memory_file_t wav(std::string_view{});
    if (!amr.valid() || !wav.valid()) return 0;
    std::string error;
    const int frames = kx::app::amr_file_to_wav_file(amr.path(), wav.path(), &error);
    if (frames < 0 || (frames == 0) == error.empty()) __builtin_trap();
    if (frames > 0) {
        struct stat st {};
        if (::stat(wav.path(), &st) != 0 ||
            st.st_size != kx::app::kWavHeaderSize + static_cast<off_t>(frames) * 320)
            __builtin_trap();
    }
    return 0;
}
