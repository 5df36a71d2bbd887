// Synthesises the app's sounds, encodes the alarm sounds as MP3 with libavcodec's encoder and
// lists the app's bundle for Qt's resource compiler:
//   kx_make_alarm_sounds <folder> <soundsFile.plist>
// writes "<folder>/AlarmSounds.bundle/<name>.mp3" for every sound of alarm_sounds.h, the
// scanner's "<folder>/beep.wav", the photo sound "<folder>/snapshot.caf", the sound-wave set-up's
// introduction "<folder>/wifiaddDev.mp3" and "<folder>/bundle.qrc" (all of them under
// ":/bundle"). Runs at build time, so the tree holds the recipe rather than the files.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "alarm_sounds.h"

namespace {

using alarm_sounds::kSampleRate;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Samples of one sound in -1..1.
std::vector<float> synthesise(std::string_view name, int milliseconds) {
    // The product is taken in int before the division, so the length must stay below about 97
    // seconds to fit. 1500 ms gives 33075 samples, and 150 ms gives 3307, the half sample dropped.
    const int count = kSampleRate * milliseconds / 1000;
    std::vector<float> out(count);
    // The phase is summed sample by sample because some sounds change frequency as they run.
    // Multiplying the current frequency by t instead would bend the pitch wrongly and make the
    // wave jump.
    double phase = 0;
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / kSampleRate;
        // These two defaults hold for a branch that does not set them: Beacon keeps the 880 Hz,
        // and a name no branch knows becomes a steady 880 Hz tone.
        double frequency = 880;
        double level = 0.6;
        if (name == "Siren") {
            // Swings between 600 and 1200 Hz.
            frequency = 900 + 300 * std::sin(kTwoPi * 2 * t);
        } else if (name == "Chirp") {
            // Position within the current 0.2 s chirp, from 0 up to 1. The last fifth is silent,
            // so the audible sweep ends near 2700 Hz and 800 ms holds exactly four chirps.
            const double part = std::fmod(t, 0.2) / 0.2;
            frequency = 1500 + 1500 * part;
            level = part < 0.8 ? 0.6 : 0.0;
        } else if (name == "Beacon") {
            level = std::fmod(t, 0.3) < 0.15 ? 0.6 : 0.0;
        } else if (name == "beep") {
            frequency = alarm_sounds::kBeepFrequency;
        } else if (name == "snapshot") {
            // Two short bursts of a noisy click, the shutter opening and closing.
            const double local = std::fmod(t, 0.1);
            // local restarts every 0.1 s, so 200 ms brings two clicks. Each has decayed to about
            // 0.002 by the time the next one begins.
            const double decay = std::exp(-60 * local);
            const double noise = std::sin(kTwoPi * 2300 * t) * std::sin(kTwoPi * 3700 * t);
            out[i] = float(0.7 * decay * noise);
            continue;
        } else if (name == "wifiaddDev") {
            // Three chimes, C, E and G, 0.4 s each, dying away.
            static constexpr double kNotes[3] = {523.25, 659.25, 783.99};
            // The clamp keeps the index inside kNotes for a sound longer than 1.2 s, where the
            // last chime simply goes on dying away.
            const int note = std::min(2, int(t / 0.4));
            // Time since this chime began: each one starts its sine at zero and its decay at full
            // level.
            const double local = t - 0.4 * note;
            out[i] = float(0.5 * std::exp(-6 * local) * std::sin(kTwoPi * kNotes[note] * local));
            continue;
        } else if (name == "Bell") {
            // The partials' weights 1, 0.5 and 0.25 add up to 1.75, so dividing by it keeps the
            // bell's peak within 0.5.
            const double decay = std::exp(-4 * t);
            out[i] = float(0.5 * decay *
                           (std::sin(kTwoPi * 660 * t) + 0.5 * std::sin(kTwoPi * 1320 * t) +
                            0.25 * std::sin(kTwoPi * 1980 * t)) /
                           1.75);
            continue;
        }
        phase += kTwoPi * frequency / kSampleRate;
        out[i] = float(level * std::sin(phase));
    }
    // 5 ms fades at both ends, so the sound starts and stops without a click.
    const int fade = std::min<int>(kSampleRate / 200, count / 2);
    // At 22050 Hz the fade is 110 samples. The gain starts at 0, so the first and last samples
    // become silent, and the cap at half the count keeps the two fades from overlapping in a very
    // short sound.
    for (int i = 0; i < fade; ++i) {
        const float gain = float(i) / fade;
        out[i] *= gain;
        out[count - 1 - i] *= gain;
    }
    return out;
}

// Deleters for the unique_ptrs in encode(), which release everything on each early return. The
// libav functions take the pointer's address and null it, which here touches only the deleter's
// own copy.
struct ContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Writes out every packet the encoder has ready. Needing more input and having reached the end
// both count as success; any other code or a short write is a failure.
bool drain(AVCodecContext* context, AVPacket* packet, std::FILE* file) {
    for (;;) {
        const int got = avcodec_receive_packet(context, packet);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return false;
        const bool written =
            std::fwrite(packet->data, 1, size_t(packet->size), file) == size_t(packet->size);
        // Released before the write is checked, so the packet is empty on both paths.
        av_packet_unref(packet);
        if (!written) return false;
    }
}

// Feeds the samples to the encoder frame by frame and appends its packets to the file as they
// come, with no container around them.
bool encode(const std::vector<float>& samples, const std::string& path) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (codec == nullptr) return false;
    std::unique_ptr<AVCodecContext, ContextFree> context(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!context || !frame || !packet) return false;
    context->sample_rate = kSampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_FLTP;
    context->bit_rate = alarm_sounds::kBitRate;
    av_channel_layout_default(&context->ch_layout, 1);
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return false;
    std::unique_ptr<std::FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;

    // The encoder sets its frame size when it is opened, so this can only be read after
    // avcodec_open2.
    const int frameSize = context->frame_size;
    for (size_t at = 0; at < samples.size(); at += size_t(frameSize)) {
        // The last frame carries just what is left: with a frame size of 576, 33075 samples would
        // end in a frame of 243.
        frame->nb_samples = int(std::min(size_t(frameSize), samples.size() - at));
        frame->format = context->sample_fmt;
        frame->sample_rate = kSampleRate;
        av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
        // Allocates from the sample count, format and layout, so those must be set first. The
        // unref below clears them, which is why each turn sets them again.
        if (av_frame_get_buffer(frame.get(), 0) < 0) return false;
        std::copy_n(samples.begin() + std::ptrdiff_t(at), frame->nb_samples,
                    reinterpret_cast<float*>(frame->data[0]));
        const bool sent = avcodec_send_frame(context.get(), frame.get()) >= 0;
        av_frame_unref(frame.get());
        if (!sent || !drain(context.get(), packet.get(), file.get())) return false;
    }
    // A null frame tells the encoder that the input is over. The second drain then collects the
    // packets it still held back; without it the sound's end would be missing.
    return avcodec_send_frame(context.get(), nullptr) >= 0 &&
           drain(context.get(), packet.get(), file.get());
}

// Low byte first whatever the machine's own order, as WAV fields and the samples of both file
// kinds need.
void put16(std::string& out, unsigned v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, unsigned v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A plain RIFF WAVE file of 16-bit mono PCM.
bool writeWav(const std::vector<float>& samples, const std::filesystem::path& path) {
    std::string out = "RIFF";
    const unsigned data = unsigned(samples.size() * 2);
    // The size of all that follows this field: 4 for "WAVE", 24 for the format chunk, 8 for the
    // data header, then the samples. The beep's 3307 samples give 36 + 6614 = 6650.
    put32(out, 36 + data);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);  // PCM
    put16(out, 1);  // mono
    put32(out, kSampleRate);
    // Bytes per second: two for each mono sample.
    put32(out, kSampleRate * 2);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, data);
    // Samples must lie within -1..1 to fit 16 bits. The mask drops the sign extension of negative
    // values, so -1 becomes 0xFFFF.
    for (float s : samples) put16(out, unsigned(int16_t(std::lround(s * 32767))) & 0xFFFF);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    // Closing flushes the stream, so a failed open or a late write error shows in the returned
    // state.
    file.close();
    return bool(file);
}

// CAF headers are big-endian, unlike the samples, which writeCaf() sends through put16.
void put64be(std::string& out, uint64_t v) {
    for (int shift = 56; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}
void put32be(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((v >> shift) & 0xFF);
}

// A CAF file of 16-bit little-endian mono linear PCM.
bool writeCaf(const std::vector<float>& samples, const std::filesystem::path& path) {
    std::string out = "caff";
    out += char(0);
    out += char(1);  // version 1
    out += char(0);
    out += char(0);  // no flags
    out += "desc";
    // The description's length: 8 bytes of sample rate and six 4-byte fields.
    put64be(out, 32);
    uint64_t rateBits = 0;
    const double rate = kSampleRate;
    // The rate is stored as a floating-point number, so its bit pattern is copied rather than its
    // value converted.
    std::memcpy(&rateBits, &rate, sizeof rateBits);
    put64be(out, rateBits);
    out += "lpcm";
    put32be(out, 2);  // integer samples, little-endian
    put32be(out, 2);  // bytes per packet
    put32be(out, 1);  // frames per packet
    put32be(out, 1);  // channels
    put32be(out, 16);
    out += "data";
    // The chunk's size includes the 4-byte edit count: 4410 samples give 8824.
    put64be(out, 4 + samples.size() * 2);
    put32be(out, 0);  // edit count
    for (float s : samples) put16(out, unsigned(int16_t(std::lround(s * 32767))) & 0xFFFF);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out;
    file.close();
    return bool(file);
}

}  // namespace

// Returns 2 for wrong arguments and 1 at the first file that cannot be written, which ends the run
// there.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <folder> <soundsFile.plist>\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    // Absolute, because the resource compiler resolves relative entries against the list's own
    // folder rather than the directory this program ran in.
    const fs::path folder = fs::absolute(argv[1]);
    const fs::path sounds = folder / "AlarmSounds.bundle";
    std::error_code made;
    // The error-code form does not throw. If the folder could not be made, the first encode()
    // fails to open its file and reports it.
    fs::create_directories(sounds, made);
    std::string qrc = "<RCC>\n  <qresource prefix=\"/bundle\">\n";
    // The property list is only named here, not opened or copied.
    qrc += "    <file alias=\"soundsFile.plist\">" + fs::absolute(argv[2]).string() + "</file>\n";
    for (const alarm_sounds::Sound& sound : alarm_sounds::kSounds) {
        const fs::path path = sounds / (std::string(sound.name) + ".mp3");
        if (!encode(synthesise(sound.name, sound.milliseconds), path.string())) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        qrc += "    <file alias=\"AlarmSounds.bundle/" + std::string(sound.name) + ".mp3\">" +
               path.string() + "</file>\n";
    }
    const fs::path beep = folder / "beep.wav";
    if (!writeWav(synthesise("beep", alarm_sounds::kBeepMilliseconds), beep)) {
        std::fprintf(stderr, "cannot write %s\n", beep.c_str());
        return 1;
    }
    qrc += "    <file alias=\"beep.wav\">" + beep.string() + "</file>\n";
    const fs::path snapshot = folder / "snapshot.caf";
    if (!writeCaf(synthesise("snapshot", alarm_sounds::kSnapshotMilliseconds), snapshot)) {
        std::fprintf(stderr, "cannot write %s\n", snapshot.c_str());
        return 1;
    }
    qrc += "    <file alias=\"snapshot.caf\">" + snapshot.string() + "</file>\n";
    const fs::path intro = folder / "wifiaddDev.mp3";
    if (!encode(synthesise("wifiaddDev", alarm_sounds::kWifiIntroMilliseconds), intro.string())) {
        std::fprintf(stderr, "cannot write %s\n", intro.c_str());
        return 1;
    }
    qrc += "    <file alias=\"wifiaddDev.mp3\">" + intro.string() + "</file>\n";
    qrc += "  </qresource>\n</RCC>\n";
    // Written last, so a run that fails on a sound leaves any earlier list as it was.
    std::ofstream out(folder / "bundle.qrc", std::ios::binary | std::ios::trunc);
    out << qrc;
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", (folder / "bundle.qrc").c_str());
        return 1;
    }
    return 0;
}
