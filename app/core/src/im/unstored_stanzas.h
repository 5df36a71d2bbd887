#pragma once
// What the server sent on the stream and is not stored yet: the bound of the acknowledgement.
// The server drops what the client acknowledged (stream management's `h`), so a stanza counts as
// handled only once what it brought is stored: a message waiting for a catch-up or a room's
// archive, or whose store write has not answered, holds the count below it; one whose write
// failed holds it there for the rest of the stream (the server gives it again on the next one).
//
// Each stanza taken is given a `Pending` (shared, carried with the message wherever it waits);
// when its last copy goes the stanza is settled, unless `failed` was called on it. Counts are the
// server's numbers of the stream's stanzas; `restart` begins a new stream's numbering, and a
// `Pending` of an earlier stream changes nothing.
#include <QtGlobal>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace kx::app::im {

class UnstoredStanzas {
public:
    class Pending {
    public:
        Pending(std::weak_ptr<UnstoredStanzas*> owner, std::uint64_t stream, quint32 before)
            : owner_(std::move(owner)), stream_(stream), before_(before) {}
        ~Pending();
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        // Its store write failed: the acknowledgement stays below it on this stream.
        void failed();

    private:
        UnstoredStanzas* owner() const;
        std::weak_ptr<UnstoredStanzas*> owner_;
        std::uint64_t stream_;
        quint32 before_;
    };

    UnstoredStanzas();
    UnstoredStanzas(const UnstoredStanzas&) = delete;
    UnstoredStanzas& operator=(const UnstoredStanzas&) = delete;

    // A stanza taken when `handled` stanzas of the stream, it among them or not, had been counted:
    // the acknowledgement stays below it until the returned object (and every copy) is gone.
    std::shared_ptr<Pending> take(quint32 handled);
    // A new stream: its numbering begins again, nothing of the earlier one holds it.
    void restart();
    // The count that may be acknowledged when `handled` stanzas were counted.
    quint32 bound(quint32 handled) const;
    std::size_t waiting() const { return open_.size(); }

private:
    void settle(quint32 before);
    void fail(quint32 before);

    std::shared_ptr<UnstoredStanzas*> self_;
    std::uint64_t stream_ = 0;
    std::map<quint32, int> open_;  // count before each stanza still unstored -> how many
    std::optional<quint32> failedAt_;
};

}  // namespace kx::app::im
