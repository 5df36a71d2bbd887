#pragma once
// The errors of voice recording and playback: a code and the localisation key whose text is the
// error's domain.
#include <QString>
#include <optional>

namespace kx::app {

struct VKVoiceError {
    int code = 0;
    QString key;

    // The text shown for the error (the key's text in the kit's string table).
    QString domain() const;
    bool operator==(const VKVoiceError&) const = default;

    static VKVoiceError recordTooShort() {
        return {-100,
                QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.recordTooShort"))};
    }
    static VKVoiceError playConversionFailed() {
        return {-101,
                QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.initRecorderFail"))};
    }
    static VKVoiceError recordStopping() {
        return {-102,
                QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.recordStoping"))};
    }
    static VKVoiceError recordNotBegun() {
        return {-103,
                QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.recordNotBegin"))};
    }
    // A recording whose AMR file could not be made.
    static VKVoiceError recordConversionFailed() {
        return {-104, QStringLiteral(
                          QT_TRANSLATE_NOOP("veskLocalizedString", "error.recordConvertFail"))};
    }
    static VKVoiceError notFound() {
        return {-1, QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.notFound"))};
    }
    static VKVoiceError recorderFailed() {
        return {-1,
                QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.initRecorderFail"))};
    }
    static VKVoiceError playerFailed() {
        return {-1,
                QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.initPlayerFail"))};
    }
    static VKVoiceError playFailed() {
        return {-1, QStringLiteral(QT_TRANSLATE_NOOP("veskLocalizedString", "error.palyFail"))};
    }
};

using VKVoiceResult = std::optional<VKVoiceError>;

}  // namespace kx::app
