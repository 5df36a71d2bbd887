/*
 * Stands in for the call service: requests are stored in plain members that a test reads back,
 * while emitStatus plays events the other way, to the delegates. Answering or ending a call
 * changes no session's status by itself, so a test follows up with emitStatus. The sound counters
 * are atomic, so another thread may run the audio methods meanwhile.
 */
#pragma once
// A call service that records what a screen asks and lets the test play the service's events.
#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/im_call_manager.h"

namespace kx::test {

struct FakeCallManager : app::ImCallManager {
    struct Ended {
        QString sessionId;
        app::ImCallEndReason reason;
    };
    std::vector<QString> answered;
    std::vector<Ended> ended;
    std::vector<std::pair<QString, bool>> silences;
    std::vector<std::pair<int, int>> previewSizes;
    int bitrateSet = -1;
    app::ImCallVideoStats stats;

    std::optional<app::ImError> answerCall(const QString& id) override {
        answered.push_back(id);
        return std::nullopt;
    }
    std::optional<app::ImError> endCall(const QString& id, app::ImCallEndReason reason) override {
        ended.push_back({id, reason});
        // The request is already recorded when an empty id makes it fail with notFound.
        if (id.isEmpty()) return app::ImError{app::ImErrorCode::notFound, QStringLiteral("none")};
        return std::nullopt;
    }
    std::optional<app::ImError> markSilence(const QString& id, bool silent) override {
        silences.emplace_back(id, silent);
        return std::nullopt;
    }
    void setBitrate(int bitrate) override {
        bitrateSet = bitrate;
        ImCallManager::setBitrate(bitrate);
    }
    app::ImCallVideoStats videoStats() const override { return stats; }
    QByteArray lastPreview;
    void processPreviewData(const QByteArray& frame, int w, int h) override {
        // Only a whole frame at 12 bits a pixel is kept: 4 by 2 needs 12 bytes, and another size
        // leaves both records unchanged.
        if (frame.size() != w * h * 3 / 2) return;
        previewSizes.emplace_back(w, h);
        lastPreview = frame;
    }
    // The microphone's bytes taken, and what the loudspeaker is given (a steady value).
    std::atomic<qint64> capturedBytes{0};
    std::atomic<int> playbackValue{0};
    void processCaptureAudio(const char*, qint64 length) override { capturedBytes += length; }
    void readPlaybackAudio(char* data, qint64 length) override {
        const auto sample = static_cast<qint16>(playbackValue.load());
        // Writes whole 16-bit samples only: with length 5 they start at 0 and 2, and the fifth
        // byte stays as it was.
        for (qint64 i = 0; i + 1 < length; i += 2) std::memcpy(data + i, &sample, 2);
    }
    const app::ImCallFrameSink& remoteSinkForTest() const { return remoteSink(); }
    void emitStatus(const std::shared_ptr<app::ImCallSession>& s, app::ImCallSessionStatus status,
                    app::ImCallEndReason reason = app::ImCallEndReason::failed,
                    std::optional<app::ImError> error = std::nullopt) {
        // Set before notifying, so a delegate that reads the session's status sees the new one.
        s->status = status;
        notifyDelegates([&](app::ImCallManagerDelegate& d) { d.statusChanged(s, reason, error); });
    }
};

}  // namespace kx::test
