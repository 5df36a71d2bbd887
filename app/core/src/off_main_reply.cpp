#include "core/off_main_reply.h"

#include <libxml/parser.h>

#include "platform/dispatch.h"
#include "platform/http_client.h"

void sendReadingOffMain(const KXWebOperation& operation, std::function<KXOffMainReader()> arrived,
                        KXWebRequest::Failure failure) {
    // libxml2 sets its globals up once on the main thread before documents are read elsewhere.
    xmlInitParser();
    const QByteArray payload = KXWebRequest::body(operation);
    platform::HttpClient::shared().run(
        KXWebRequest::request(operation, payload), "POST", payload, operation.policy,
        [arrived = std::move(arrived), failure = std::move(failure)](platform::HttpResult result) {
            static const QList<QByteArray> xmlTypes{"application/xml", "text/xml"};
            platform::applyAcceptance(result, xmlTypes);
            if (!result.ok()) {
                if (failure) failure(result.error);
                return;
            }
            KXOffMainReader read = arrived ? arrived() : KXOffMainReader();
            if (!read) return;
            platform::dispatchToGlobal([read = std::move(read), body = std::move(result.body),
                                        type = std::move(result.contentType)]() mutable {
                KXMainStep step;
                {
                    const KXReplyDocument reply =
                        KXReplyDocument::parse(platform::decodeReplyText(body, type));
                    body.clear();
                    step = read(reply);
                }  // the document goes here, off the main thread
                if (step) platform::dispatchToMain(std::move(step));
            });
        });
}
