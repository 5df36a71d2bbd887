// Qt Multimedia's default output and input. Each stream lives on a thread of its own with an
// event loop (Qt's audio objects need one); the output pulls through a QIODevice that the queue
// fills, the input pushes what Qt's input device makes readable.
#include <QAudioDeviceInfo>
#include <QAudioInput>
#include <QAudioOutput>
#include <QIODevice>
#include <QMetaObject>
#include <QThread>
#include <atomic>

#include "platform/audio_device.h"
#include "platform/log.h"

namespace platform {
namespace {

QAudioFormat qtFormat(const PcmFormat& format) {
    QAudioFormat f;
    f.setSampleRate(format.sampleRate);
    f.setChannelCount(format.channels);
    f.setSampleSize(format.bitsPerChannel);
    f.setCodec(QStringLiteral("audio/pcm"));
    f.setByteOrder(QAudioFormat::LittleEndian);
    f.setSampleType(QAudioFormat::SignedInt);
    return f;
}

// What Qt's output reads: always as much as it asks for, silence where the queue has nothing.
class PullDevice : public QIODevice {
public:
    // Each start of the stream makes a new one of these from a copy of the pull function.
    explicit PullDevice(AudioDevice::Pull pull) : pull_(std::move(pull)) {}
    bool isSequential() const override { return true; }
    // The constant keeps the device from ever looking empty to a reader that asks before it reads.
    qint64 bytesAvailable() const override { return 4096 + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char* data, qint64 length) override {
        // Hands out whole 16-bit samples only: a request for 4097 bytes is answered with 4096, and
        // a request for one byte with 0 and no pull.
        length -= length % 2;
        if (length > 0) pull_(data, length);
        return length;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    AudioDevice::Pull pull_;
};

// Creates, uses and destroys its Qt audio objects on thread_, whichever thread calls it: start(),
// stop() and setVolume() all pass through runInThread(). Pull and push also run there, so a slow
// one holds up the stream's event loop.
class QtStream : public AudioStream {
public:
    QtStream(bool output, const PcmFormat& format, AudioDevice::Pull pull, AudioDevice::Push push)
        : output_(output),
          format_(qtFormat(format)),
          pull_(std::move(pull)),
          push_(std::move(push)) {
        thread_.setObjectName(output ? QStringLiteral("audio output")
                                     : QStringLiteral("audio input"));
        thread_.start();
        // A QThread object belongs to the thread that made it, not to the one it runs. This plain
        // object is moved over so that calls queued to it run in the new thread's event loop.
        context_.moveToThread(&thread_);
    }
    ~QtStream() override {
        // Must come before quit(): the blocking call inside stop() needs an event loop that still
        // runs, or it would wait forever.
        stop();
        thread_.quit();
        thread_.wait();
    }

    bool start() override {
        bool ok = false;
        runInThread([&] {
            // Starting a stream that already runs changes nothing and counts as success.
            if (audioOutput_ || audioInput_) {
                ok = true;
                return;
            }
            if (output_) {
                // pull_ is copied, not moved, so that the stream can be started again after a
                // stop.
                pullDevice_ = std::make_unique<PullDevice>(pull_);
                pullDevice_->open(QIODevice::ReadOnly);
                audioOutput_ = std::make_unique<QAudioOutput>(format_);
                // Applies a volume that was set before the start or during an earlier run.
                audioOutput_->setVolume(volume_);
                audioOutput_->start(pullDevice_.get());
                ok = audioOutput_->error() == QAudio::NoError;
            } else {
                audioInput_ = std::make_unique<QAudioInput>(format_);
                QIODevice* source = audioInput_->start();
                ok = source != nullptr && audioInput_->error() == QAudio::NoError;
                // context_ as the receiver makes the handler run on the stream's thread.
                if (source != nullptr)
                    QObject::connect(source, &QIODevice::readyRead, &context_, [this, source] {
                        const QByteArray bytes = source->readAll();
                        if (!bytes.isEmpty()) push_(bytes.constData(), bytes.size());
                    });
            }
            if (!ok) qCWarning(kxPlatformLog) << "Qt audio stream cannot start";
        });
        // Clears what a failed start left behind; otherwise the check at the top would report the
        // next start as a success.
        if (!ok) stop();
        return ok;
    }

    void stop() override {
        runInThread([&] {
            // The output reads from pullDevice_ through a plain pointer, so it is stopped and
            // destroyed before the device. Calling stop() again finds nothing to do.
            if (audioOutput_) audioOutput_->stop();
            if (audioInput_) audioInput_->stop();
            audioOutput_.reset();
            audioInput_.reset();
            pullDevice_.reset();
        });
    }

    // Reads the atomic copy, so asking does not have to wait for the stream's thread.
    bool isActive() const override { return active_; }

    void setVolume(double volume) override {
        runInThread([&] {
            volume_ = volume;
            if (audioOutput_) audioOutput_->setVolume(volume);
        });
    }

private:
    // Runs f on the stream's thread and returns once it is done, which is why callers may capture
    // locals by reference. On that thread itself f is called directly, since a blocking queued
    // call to one's own thread deadlocks.
    template <typename F>
    void runInThread(F&& f) {
        if (QThread::currentThread() == &thread_) {
            f();
        } else {
            QMetaObject::invokeMethod(&context_, std::forward<F>(f), Qt::BlockingQueuedConnection);
        }
        active_ = audioOutput_ != nullptr || audioInput_ != nullptr;
    }

    const bool output_;
    const QAudioFormat format_;
    AudioDevice::Pull pull_;
    AudioDevice::Push push_;
    QThread thread_;
    QObject context_;
    std::unique_ptr<PullDevice> pullDevice_;
    std::unique_ptr<QAudioOutput> audioOutput_;
    std::unique_ptr<QAudioInput> audioInput_;
    double volume_ = 1.0;
    std::atomic<bool> active_{false};
};

class QtAudioDevice : public AudioDevice {
public:
    QString name() const override { return QStringLiteral("qt"); }
    std::unique_ptr<AudioStream> openOutput(const PcmFormat& format, Pull pull) override {
        if (!format.isValid() || !pull) return nullptr;
        return std::make_unique<QtStream>(true, format, std::move(pull), nullptr);
    }
    std::unique_ptr<AudioStream> openInput(const PcmFormat& format, Push push) override {
        if (!format.isValid() || !push) return nullptr;
        return std::make_unique<QtStream>(false, format, nullptr, std::move(push));
    }
};

}  // namespace

// Looks at the output side only: without a default output the result is null, even if the machine
// has a microphone.
std::shared_ptr<AudioDevice> makeQtAudioDevice() {
    if (QAudioDeviceInfo::defaultOutputDevice().isNull()) return nullptr;
    return std::make_shared<QtAudioDevice>();
}

}  // namespace platform
