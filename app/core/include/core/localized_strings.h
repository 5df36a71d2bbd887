#pragma once
// The app's string table: the texts behind the keys that alerts and notifications name. A key
// without an entry gives the key itself.
//
// Every text a user reads is Chinese.
//
// Every text a user reads is Chinese. Screens show texts by key through the string tables:
// `localizedString` (app core), `veskLocalizedString` (the kit), `chatText` and `contactText` (the
// chat screens, each falling back to the table below it); a key held in data (a table of titles, a
// model's hint, an error record) is written `QT_TRANSLATE_NOOP("<lookup>", "<key>")`, naming the
// lookup it goes to. The test `kx_test_chat_string_tables` reads `app/` when it runs and fails on
// any key a lookup is given, or marked, without a text. Texts that come from libraries or peers
// (the network layer's, a server's status text, GStreamer's) go to the log; what a screen shows of
// a failure is the platform's own Chinese description (`platform/http_client.h`). The chat service
// describes its errors in English for the log; a screen shows `imErrorText(error)`
// (`core/im_error_text.h`): the Chinese text written for that description, else the one for the
// error's code; the same test fails on a description the service writes without its text.
#include <QString>

namespace kx::app {

QString localizedString(const QString& key);

}  // namespace kx::app
