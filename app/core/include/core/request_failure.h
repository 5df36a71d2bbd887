#pragma once
// How a failed request of the app is told. Most screens show the failure's description as the
// HTTP client gives it; some show a text of their own, or nothing, when a request fails (a list
// that keeps what it shows, a picture that keeps its placeholder). A refused certificate is no
// such failure: the network works and the server is not the service, so it is said as such
// (platform::kCertificateRefusedText) wherever a request met it; the error overlay keeps one
// telling of it per screen however many requests met it (platform::showError).
#include <QList>
#include <QString>

#include "core/picture_upload.h"

namespace kx::app {

// True when `description` is that of a request whose server's certificate was refused.
bool isCertificateRefusal(const QString& description);

// What a screen shows for a failed request whose description is `description` when its own text
// for a failure is `own` (null: it shows nothing): the description of a refused certificate,
// else `own`.
QString failureText(const QString& description, const QString& own);

// The description of a refused certificate when one of a picture upload's requests (`results`)
// met one, else null: a screen that says its own text for pictures not stored says that instead.
QString certificateRefusalOf(const QList<KXUploadResult>& results);

}  // namespace kx::app
