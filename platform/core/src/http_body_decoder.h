#pragma once
// A reply body's content coding undone as the body comes, by the client itself rather than by
// curl: curl's decoder takes a gzip or deflate stream that stops short of its end (its framing
// whole: a length or chunks that say so) for a whole body, and hands on what inflated of it as
// if it were all. Here the stream is read to its own end marker and checked there; a stream that
// ends early, bytes after its end, a coding the client never asked for, or one coding on another
// make the body broken. A gzip body may be a series of members (each with its own head and
// trailer): each is inflated in turn, all counted against the one bound, and the last must end.
#include <zlib.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

namespace platform::http_detail {

class HttpBodyDecoder {
public:
    enum class Fed {
        ok,       // taken whole
        held,     // its sink had enough for now: the same bytes are to be fed again later (as
                  // curl does after a pause), and what of them was read already is passed over
        stopped,  // what it made was refused (the body's bound): nothing more is read
        broken    // the coded body is not what it says (why())
    };
    enum class Taken { yes, enough, refused };
    // What it makes, a slice at a time: taken (and, `enough`, no more for now), or refused.
    using Sink = std::function<Taken(const char* data, qint64 size)>;

    // The decoder for a reply whose Content-Encoding values are `values`, or none when the body
    // is not coded (no value, or "identity" only).
    static std::unique_ptr<HttpBodyDecoder> forCodings(const QList<QByteArray>& values);
    ~HttpBodyDecoder();
    HttpBodyDecoder(const HttpBodyDecoder&) = delete;
    HttpBodyDecoder& operator=(const HttpBodyDecoder&) = delete;

    Fed feed(const char* data, qint64 size, const Sink& sink);
    // Whether the body may end here: its stream ended, or no byte of it came (a reply that has
    // no body, as a HEAD's or a 204's, may still name its coding).
    bool complete() const { return ended_ || !begun_; }
    // What memory the decoder holds (the inflater's window and state).
    static qint64 heldBytes();
    const QString& why() const { return why_; }

private:
    enum class Kind { gzip, deflate, refused };
    explicit HttpBodyDecoder(Kind kind, QString refusal);
    Fed broken(QString why);
    // A gzip member ended and more of the body follows: the next member is read from there.
    void nextMember();
    // Inflates `data` (or, `size` 0, what the inflater still holds), saying how much it `read`.
    Fed inflateSome(const char* data, qint64 size, const Sink& sink, qint64& read);

    Kind kind_;
    z_stream stream_{};
    bool started_ = false;     // the inflater is set up
    bool begun_ = false;       // a byte of the body came
    bool ended_ = false;       // the stream's end marker was read
    bool outPending_ = false;  // the inflater may hold more of what it made
    qint64 fedAgain_ = 0;      // of the bytes fed next, those read already before a hold
    QByteArray lead_;          // a deflate body's first byte, until the second tells its form
    QString why_;
};

}  // namespace platform::http_detail
