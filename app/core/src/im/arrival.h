#pragma once
// How a received message came, as the chat service's parts hand it to one another: from the
// account's archive or live, the archive mark stored with it, whom to answer a delivery receipt,
// where it goes among what its conversation holds, and the stanza it came in while that is not
// stored (the acknowledgement stays below it until it is gone).
#include <QString>
#include <memory>
#include <optional>

#include "im/message_store.h"
#include "im/unstored_stanzas.h"

namespace kx::app::im {

struct Arrival {
    bool archived = false;
    std::optional<StoreMark> mark;
    // Whom to answer a delivery receipt (nobody when empty), and for which id.
    QString receiptTo;
    QString receiptId;
    // Where it goes among what its conversation holds (im/message_store.h).
    ArrivalOrder order = ArrivalOrder::afterStored;
    // Read from a room's archive: the archive id of the message before it there, if known.
    QString afterArchiveId{};
    // The stanza it came in, unstored: the acknowledgement stays below it until it is gone.
    std::shared_ptr<UnstoredStanzas::Pending> pending{};
    // A page of a room's archive brought it (not the room live).
    bool roomArchive = false;
    // Read by a catch-up: what came live since this time does not hold it back
    // (`Reception::receivedBeforeMs`).
    qint64 receivedBeforeMs = 0;
};

}  // namespace kx::app::im
