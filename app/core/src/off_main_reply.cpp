#include "core/off_main_reply.h"

#include <libxml/parser.h>

#include <QCoreApplication>
#include <QPointer>

#include "platform/dispatch.h"

namespace kx::app {

void sendReadingOffMain(KXWebServiceClient& client, const KXWebOperation& operation, QObject* owner,
                        std::function<KXOffMainReader()> arrived,
                        KXWebServiceClient::Failure failure) {
    // libxml2 sets its globals up once on the main thread before documents are read elsewhere.
    xmlInitParser();
    QPointer<QObject> guard(owner);
    // The body comes undecoded: decoding and reading a large reply both happen off the main
    // thread.
    client.sendForBody(
        operation, owner,
        [arrived = std::move(arrived), guard, owned = owner != nullptr](const KXReplyBody& body) {
            KXOffMainReader read = arrived ? arrived() : KXOffMainReader();
            if (!read) return;
            platform::dispatchToGlobal(
                [read = std::move(read), body = KXReplyBody(body), guard, owned]() mutable {
                    KXMainStep step = read(body);
                    body = KXReplyBody();  // let go of here, off the main thread
                    if (!step) return;
                    // The step belongs to the request's owner: gone by then, the step is dropped.
                    // The owner is looked at on the main thread only, where it is destroyed.
                    platform::dispatchToMain(QCoreApplication::instance(),
                                             [guard, owned, step = std::move(step)] {
                                                 if (owned && !guard) return;
                                                 step();
                                             });
                });
        },
        std::move(failure));
}

}  // namespace kx::app
