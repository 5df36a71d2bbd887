/*
 * Turns a Core Audio Format file held in memory into a PCM format and little-endian samples.
 * parseCaf checks the file header, then walks the chunks; the description must come before the
 * data, because it gives the frame size and byte order the data is read with. The first data chunk
 * ends the walk, and chunks of other types are stepped over. A failure returns nullopt and leaves
 * its reason in the caller's error string, if there is one.
 */
#include "platform/caf_file.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {
namespace {

constexpr qint64 kFileHeaderBytes = 8;
constexpr qint64 kChunkHeaderBytes = 12;
constexpr qint64 kDescriptionBytes = 32;
constexpr quint32 kFlagFloat = 1;
constexpr quint32 kFlagLittleEndian = 2;

std::optional<WavSound> fail(QString* error, const char* why) {
    if (error != nullptr) *error = QString::fromLatin1(why);
    return std::nullopt;
}

quint32 get32(const char* p) {
    return qFromBigEndian<quint32>(p);
}

}  // namespace

bool looksLikeCaf(const QByteArray& bytes) {
    return bytes.size() >= kFileHeaderBytes && std::memcmp(bytes.constData(), "caff", 4) == 0;
}

std::optional<WavSound> parseCaf(const QByteArray& bytes, QString* error) {
    const qint64 size = bytes.size();
    const char* p = bytes.constData();
    if (!looksLikeCaf(bytes)) return fail(error, "not a CAF file");
    if (qFromBigEndian<quint16>(p + 4) != 1) return fail(error, "unknown CAF version");
    std::optional<PcmFormat> format;
    bool littleEndian = false;
    qint64 at = kFileHeaderBytes;
    while (at + kChunkHeaderBytes <= size) {
        const qint64 chunk = qFromBigEndian<qint64>(p + at + 4);
        const qint64 body = at + kChunkHeaderBytes;
        const qint64 left = size - body;
        if (std::memcmp(p + at, "desc", 4) == 0) {
            // Both the declared size and the bytes really present are tested, since the fields
            // below are read up to offset 32.
            if (chunk < kDescriptionBytes || left < kDescriptionBytes)
                return fail(error, "short description chunk");
            const quint64 rateBits = qFromBigEndian<quint64>(p + body);
            double rate = 0;
            std::memcpy(&rate, &rateBits, sizeof rate);
            if (std::memcmp(p + body + 8, "lpcm", 4) != 0) return fail(error, "not linear PCM");
            const quint32 flags = get32(p + body + 12);
            if ((flags & kFlagFloat) != 0) return fail(error, "floating-point samples");
            // The negated range also refuses NaN, which fails every comparison; the floor test
            // refuses a rate such as 44100.5.
            if (!(rate >= 1 && rate <= 192000) || rate != std::floor(rate))
                return fail(error, "unsupported sample rate");
            PcmFormat f;
            f.sampleRate = static_cast<int>(rate);
            // Capped before the cast, so a huge unsigned count cannot become a negative int.
            f.channels = static_cast<int>(std::min<quint32>(get32(p + body + 24), 1024));
            f.bitsPerChannel = static_cast<int>(std::min<quint32>(get32(p + body + 28), 1024));
            if (!f.isValid() || get32(p + body + 16) != quint32(f.bytesPerFrame()))
                return fail(error, "unsupported sample format");
            littleEndian = (flags & kFlagLittleEndian) != 0;
            format = f;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (!format) return fail(error, "data before the description chunk");
            // -1: the data runs to the end of the file. It begins with an edit count.
            const qint64 length = chunk == -1 ? left : chunk;
            if (length < 4 || length > left) return fail(error, "data chunk runs past the end");
            const qint64 pcm = length - 4;
            // Drops a partial frame at the end: with 4-byte frames, 1003 bytes of PCM give 1000.
            const qint64 whole = pcm - pcm % format->bytesPerFrame();
            QByteArray samples = bytes.mid(static_cast<int>(body + 4), static_cast<int>(whole));
            if (!littleEndian) {
                char* s = samples.data();
                for (qint64 i = 0; i + 1 < whole; i += 2) std::swap(s[i], s[i + 1]);
            }
            return WavSound{*format, samples};
        }
        // A negative size would walk backwards. Comparing with what is left, before adding, keeps
        // a huge size from overflowing the offset.
        if (chunk < 0 || chunk > left) break;
        at = body + chunk;
    }
    return fail(error, "no data chunk");
}

}  // namespace platform
