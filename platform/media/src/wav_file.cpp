/*
 * Writes and reads WAVE sound in linear PCM. One function lays out a fixed 44-byte header for a
 * known amount of data; the other walks the chunks of a file held in memory, taking the format
 * first and then the data. Numbers pass through small little-endian helpers, so the host's byte
 * order does not matter.
 */
#include "platform/wav_file.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace platform {
namespace {

void put32(QByteArray& out, quint32 v) {
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}
void put16(QByteArray& out, quint16 v) {
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}
quint32 get32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}
quint16 get16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}

std::optional<WavSound> fail(QString* error, const char* why) {
    if (error != nullptr) *error = QString::fromLatin1(why);
    return std::nullopt;
}

}  // namespace

QByteArray wavHeader(const PcmFormat& format, quint32 dataBytes) {
    QByteArray h;
    h.reserve(kWavHeaderBytes);
    h.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, so 1000 bytes of sound give
    // 1036.
    put32(h, 36 + dataBytes);
    h.append("WAVEfmt ", 8);
    put32(h, 16);
    put16(h, 1);  // linear PCM
    put16(h, static_cast<quint16>(format.channels));
    put32(h, static_cast<quint32>(format.sampleRate));
    put32(h, static_cast<quint32>(format.sampleRate * format.bytesPerFrame()));
    put16(h, static_cast<quint16>(format.bytesPerFrame()));
    put16(h, static_cast<quint16>(format.bitsPerChannel));
    h.append("data", 4);
    put32(h, dataBytes);
    return h;
}

std::optional<WavSound> parseWav(const QByteArray& bytes, QString* error) {
    const qint64 size = bytes.size();
    const char* p = bytes.constData();
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0)
        return fail(error, "not a RIFF WAVE file");
    std::optional<PcmFormat> format;
    qint64 at = 12;
    while (at + 8 <= size) {
        const quint32 chunk = get32(p + at + 4);
        const qint64 body = at + 8;
        if (std::memcmp(p + at, "fmt ", 4) == 0) {
            // A longer chunk is accepted, and what follows the first 16 bytes is skipped.
            if (chunk < 16 || body + 16 > size) return fail(error, "short format chunk");
            if (get16(p + body) != 1) return fail(error, "not linear PCM");
            PcmFormat f;
            f.channels = get16(p + body + 2);
            // The cap keeps the value within int, so a huge rate cannot turn negative in the cast.
            f.sampleRate = static_cast<int>(std::min<quint32>(get32(p + body + 4), 1u << 30));
            f.bitsPerChannel = get16(p + body + 14);
            if (!f.isValid()) return fail(error, "unsupported sample format");
            format = f;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (!format) return fail(error, "data before the format chunk");
            if (chunk > size - body) return fail(error, "data chunk runs past the end of the file");
            // Drops an incomplete last frame: 10 bytes at 4 bytes per frame become 8.
            const qint64 whole = chunk - chunk % format->bytesPerFrame();
            return WavSound{*format, bytes.mid(static_cast<int>(body), static_cast<int>(whole))};
        }
        // Chunks are padded to an even size.
        const qint64 next = body + static_cast<qint64>(chunk) + (chunk & 1);
        // A chunk that claims to reach past the end stops the walk, which then ends as "no data
        // chunk".
        if (next <= at || next > size) break;
        at = next;
    }
    return fail(error, "no data chunk");
}

}  // namespace platform
