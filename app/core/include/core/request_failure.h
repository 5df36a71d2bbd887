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

// The description of a reply that came but cannot be read as its operation's answer: empty, no
// XML, broken, or without the operation's result. The server answered with nothing the app can
// take, which is no fault of the network either; and it is never an empty list nor a success.
// In the HTTP client's words for a reply of a kind no request takes: to the user both are one.
QString unreadableReplyText();
bool isUnreadableReply(const QString& description);
// True for the failures said wherever they are met, also by a screen that says nothing of
// others (a list that keeps what it shows): a refused certificate and an unreadable reply.
bool isSaidWhereverMet(const QString& description);

// What a screen shows for a failed request whose description is `description` when its own text
// for a failure is `own` (null: it shows nothing): the description of a refused certificate,
// else `own`.
QString failureText(const QString& description, const QString& own);

// The description of a refused certificate when one of a picture upload's requests (`results`)
// met one, else null: a screen that says its own text for pictures not stored says that instead.
QString certificateRefusalOf(const QList<KXUploadResult>& results);

}  // namespace kx::app
