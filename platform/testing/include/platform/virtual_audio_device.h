#pragma once
// A scriptable audio device for tests and the main job: it plays at a steady pace (one period of
// `audioTiming().virtualPeriod` at a time), records what it played, and feeds a sine tone or a
// test's samples as input.
#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio_device.h"

namespace platform {

class VirtualAudioDevice : public AudioDevice {
public:
    struct Played {
        std::chrono::steady_clock::time_point at;  // by `audioTiming().paceClock` when set
        qint64 offset;                             // into played()
        qint64 length;
    };

    VirtualAudioDevice() = default;
    QString name() const override { return QStringLiteral("virtual"); }
    std::unique_ptr<AudioStream> openOutput(const PcmFormat& format, Pull pull) override;
    std::unique_ptr<AudioStream> openInput(const PcmFormat& format, Push push) override;

    // Everything the output streams played, silence included, after the stream's volume.
    QByteArray played() const;
    // One entry per period pulled.
    std::vector<Played> pulls() const;
    void clearPlayed();
    // What is kept of the played sound; the oldest bytes go first (ten minutes of 8 kHz mono
    // unless set).
    void setPlayedLimit(qint64 bytes);

    // Input: a sine tone (amplitude 0..32767), or the given samples once and then silence.
    void setInputTone(double frequency, int amplitude);
    void setInputSamples(const QByteArray& pcm);

private:
    void recordPlayed(const char* data, qint64 length);
    void makeInput(char* data, qint64 length, const PcmFormat& format);

    mutable std::mutex mutex_;
    QByteArray played_;
    std::vector<Played> pulls_;
    qint64 playedLimit_ = 8000 * 2 * 600;
    double toneFrequency_ = 440.0;
    int toneAmplitude_ = 8000;
    double tonePhase_ = 0.0;
    QByteArray samples_;
    qint64 samplesOffset_ = 0;
    bool useSamples_ = false;
};

}  // namespace platform
