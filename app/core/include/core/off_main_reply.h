#pragma once
// Sending a web-service operation whose reply is large (the store tree of a company with many
// thousand stores and devices): the same request, policy and acceptance as
// KXWebServiceClient::send, but reading the records from the reply runs on a thread of the global
// queue, so the main thread never stalls on them. The records reach the main thread in one step.
#include <functional>

#include "core/web_service_client.h"

namespace kx::app {

// What is left for the main thread once the reply has been read.
using KXMainStep = std::function<void()>;
// Runs off the main thread with the reply's body (undecoded: a reader reads it in one pass with
// readReplyItems, or into a document with KXReplyDocument::parse); returns the main-thread step.
using KXOffMainReader = std::function<KXMainStep(const KXReplyBody& reply)>;

// On an accepted reply, `arrived` runs first on the main thread (to take what the reader needs
// from the session) and returns the reader; the reader runs on the global queue; the step it
// returns runs on the main thread unless `owner` is gone by then. On a failure, `failure` runs on
// the main thread with the description KXWebServiceClient::send would give. The request belongs
// to `owner` as with send.
void sendReadingOffMain(KXWebServiceClient& client, const KXWebOperation& operation, QObject* owner,
                        std::function<KXOffMainReader()> arrived,
                        KXWebServiceClient::Failure failure);

// What runs off the main thread once every item was handed on, told whether the reply read as
// well-formed (where it did not, the items handed on are to be dropped) and whether it held the
// operation's result at all; returns the main-thread step.
using KXItemsRead = std::function<KXMainStep(bool wellFormed, bool withResult)>;

// The same request, its reply's items read as its body arrives: each piece goes from the main
// thread to a reader on the global queue (KXReplyItemReader, for the result of the operation)
// and is let go of there once read, so the body is never copied whole nor read on the main
// thread. `item` runs there for each item, in order, one at a time. Once the reply has come whole
// and was accepted, `arrived` runs on the main thread (to take what the last step needs from the
// session) and returns what runs after the last item; the step that returns runs on the main
// thread unless `owner` is gone by then. On a failure, `failure` runs on the main thread and what
// was read is let go of off the main thread.
void sendReadingItemsOffMain(KXWebServiceClient& client, const KXWebOperation& operation,
                             QObject* owner, std::function<void(KXXmlNode item)> item,
                             std::function<KXItemsRead()> arrived,
                             KXWebServiceClient::Failure failure);

}  // namespace kx::app
