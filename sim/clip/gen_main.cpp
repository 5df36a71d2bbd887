// Writes the simulators' H.264 test clip (and, on request, its raw I420 source pictures).
//   kx_clip_gen --out clip.h264 [--yuv source.yuv] [--frames N]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "sim/clip.h"

int main(int argc, char** argv) {
    kx::sim::clip_params_t params = kx::sim::default_clip_params();
    std::string out, yuv;
    // Takes arguments in flag and value pairs. A last flag without a value is ignored, and an
    // unknown flag is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--out"))
            out = argv[i + 1];
        else if (!std::strcmp(argv[i], "--yuv"))
            yuv = argv[i + 1];
        else if (!std::strcmp(argv[i], "--frames"))
            params.frames = std::stoi(argv[i + 1]);
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: kx_clip_gen --out FILE [--yuv FILE] [--frames N]\n");
        return 2;
    }
    try {
        // Encoding comes before the output is opened, so a failed encode leaves an existing file
        // as it was and exits with 1.
        std::string clip = kx::sim::encode_test_clip(params);
        std::ofstream(out, std::ios::binary)
            .write(clip.data(), static_cast<std::streamsize>(clip.size()));
        if (!yuv.empty()) {
            std::ofstream y(yuv, std::ios::binary);
            // Pictures are regenerated from the same parameters and written back to back without
            // headers; at 320x240 one takes 76800 + 2 * 19200 = 115200 bytes.
            for (int i = 0; i < params.frames; ++i) {
                auto picture = kx::sim::test_pattern_frame(params, i);
                y.write(reinterpret_cast<const char*>(picture.data()),
                        static_cast<std::streamsize>(picture.size()));
            }
        }
        std::printf("wrote %s (%zu bytes)\n", out.c_str(), clip.size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kx_clip_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
