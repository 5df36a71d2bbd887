#include "core/off_main_reply.h"

#include <libxml/parser.h>

#include <QCoreApplication>
#include <QPointer>
#include <deque>
#include <mutex>

#include "platform/dispatch.h"
#include "platform/http_client.h"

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

namespace {

// One reply's reading off the main thread: its tasks run one at a time, in the order given, on
// threads of the global queue.
class KXItemsReading : public std::enable_shared_from_this<KXItemsReading> {
public:
    KXItemsReading(const QString& operation, std::function<void(KXXmlNode)> item)
        : reader_(std::make_unique<KXReplyItemReader>(operation, std::move(item))) {}

    KXReplyItemReader& reader() { return *reader_; }
    // Lets go of the reader and what its items made (on the thread that runs this).
    void drop() { reader_.reset(); }
    bool dropped() const { return !reader_; }

    void post(std::function<void()> task) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            tasks_.push_back(std::move(task));
            if (running_) return;
            running_ = true;
        }
        platform::dispatchToGlobal([self = shared_from_this()] { self->run(); });
    }

private:
    void run() {
        for (;;) {
            std::function<void()> task;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                if (tasks_.empty()) {
                    running_ = false;
                    return;
                }
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::unique_ptr<KXReplyItemReader> reader_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool running_ = false;
};

}  // namespace

void sendReadingItemsOffMain(KXWebServiceClient& client, const KXWebOperation& operation,
                             QObject* owner, std::function<void(KXXmlNode item)> item,
                             std::function<KXItemsRead()> arrived,
                             KXWebServiceClient::Failure failure) {
    xmlInitParser();
    auto reading = std::make_shared<KXItemsReading>(operation.name, std::move(item));
    QPointer<QObject> guard(owner);
    const bool owned = owner != nullptr;
    client.sendForPieces(
        operation, owner,
        [reading](const QByteArray& piece, const QByteArray& contentType,
                  const std::shared_ptr<platform::PieceFlow>& flow) {
            reading->post([reading, piece = QByteArray(piece), contentType, flow]() mutable {
                if (!reading->dropped()) reading->reader().addPiece(piece, contentType);
                piece = QByteArray();  // let go of before the client takes more
                if (flow) flow->read();
            });
        },
        [reading, guard, owned, arrived = std::move(arrived)](const KXReplyBody& rest) {
            // What the transport did not hand on as it came.
            reading->post([reading, rest] {
                if (reading->dropped()) return;
                if (rest.isText) reading->reader().addText(rest.text);
                for (const QByteArray& piece : rest.pieces)
                    reading->reader().addPiece(piece, rest.contentType);
            });
            KXItemsRead done = arrived ? arrived() : KXItemsRead();
            reading->post([reading, guard, owned, done = std::move(done)] {
                if (reading->dropped()) return;
                const bool wellFormed = reading->reader().finish();
                const bool withResult = wellFormed && reading->reader().foundResult();
                KXMainStep step = done ? done(wellFormed, withResult) : KXMainStep();
                reading->drop();
                if (!step) return;
                // The step belongs to the request's owner, looked at on the main thread only.
                platform::dispatchToMain(QCoreApplication::instance(),
                                         [guard, owned, step = std::move(step)] {
                                             if (owned && !guard) return;
                                             step();
                                         });
            });
        },
        [reading, failure = std::move(failure)](const QString& description) {
            reading->post([reading] { reading->drop(); });
            if (failure) failure(description);
        });
}

}  // namespace kx::app
