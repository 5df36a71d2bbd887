#include "chatkit/vesk_chat_rows.h"

#include <QHash>
#include <QSet>
#include <algorithm>

#include "chatkit/vesk_im_message.h"

namespace kx::app {

namespace {
constexpr double kTimeGroupSeconds = 60;
}

std::vector<ImMessagePtr> veskSnapshotMessages(const std::vector<ImMessagePtr>& messages) {
    std::vector<ImMessagePtr> copies;
    copies.reserve(messages.size());
    for (const ImMessagePtr& m : messages)
        copies.push_back(m ? std::make_shared<ImMessage>(*m) : nullptr);
    return copies;
}

void veskAdoptRecords(const VeskChatRows& rows, const std::vector<ImMessagePtr>& live) {
    QHash<QString, ImMessagePtr> byId;
    byId.reserve(int(live.size()));
    for (const ImMessagePtr& m : live)
        if (m) byId.insert(m->messageId, m);
    for (const VeskChatRow& row : rows) {
        if (!row.model) continue;
        auto* wrapped = dynamic_cast<VeskImMessage*>(row.model->message().get());
        if (!wrapped) continue;
        const ImMessagePtr record = byId.value(wrapped->messageId());
        if (record) wrapped->setRecord(record);
    }
}

std::vector<ImMessagePtr> veskMessagesNotShown(const std::vector<ImMessagePtr>& page,
                                               const std::vector<ImMessagePtr>& shown) {
    QSet<qint64> shownRows;
    QSet<const ImMessage*> shownRecords;
    for (const ImMessagePtr& m : shown) {
        if (!m) continue;
        shownRecords.insert(m.get());
        if (m->storeSequence > 0) shownRows.insert(m->storeSequence);
    }
    std::vector<ImMessagePtr> out;
    out.reserve(page.size());
    for (const ImMessagePtr& m : page)
        if (m && !shownRecords.contains(m.get()) &&
            !(m->storeSequence > 0 && shownRows.contains(m->storeSequence)))
            out.push_back(m);
    return out;
}

VeskChatRows VeskChatRowMaker::format(const std::vector<ImMessagePtr>& messages,
                                      double& timeTag) const {
    VeskChatRows rows;
    rows.reserve(messages.size() * 2);
    for (const ImMessagePtr& message : messages) {
        if (!message) continue;
        const double stamp = static_cast<double>(message->timestamp);
        const double interval = (timeTag - stamp) / 1000.0;
        if (timeTag < 0 || interval < -kTimeGroupSeconds || interval > kTimeGroupSeconds) {
            const QDateTime date = QDateTime::fromMSecsSinceEpoch(message->timestamp);
            VeskChatRow timeRow;
            timeRow.timeText = timeText ? timeText(date) : date.toString(Qt::ISODate);
            rows.push_back(std::move(timeRow));
            timeTag = stamp;
        }
        VeskChatRow row;
        row.model = makeModel ? makeModel(message) : nullptr;
        if (row.model) rows.push_back(std::move(row));
    }
    return rows;
}

VeskPageMerge veskMergePage(VeskChatRowList current, const std::vector<ImMessagePtr>& page,
                            VeskChatRows pageRows, bool append) {
    VeskPageMerge merge;
    std::size_t kept = 0;
    if (append) {
        current.messages.insert(current.messages.begin(), page.begin(), page.end());
        // The same time text standing twice (the page's last group and the table's first) is
        // shown once: the table's old first time row goes.
        if (!current.rows.empty() && current.rows.front().isTimeRow()) {
            const QString first = current.rows.front().timeText;
            for (auto it = pageRows.rbegin(); it != pageRows.rend(); ++it) {
                if (it->isTimeRow() && it->timeText == first) {
                    current.rows.erase(current.rows.begin());
                    break;
                }
            }
        }
        kept = current.rows.size();
        current.rows.insert(current.rows.begin(), std::make_move_iterator(pageRows.begin()),
                            std::make_move_iterator(pageRows.end()));
    } else {
        current.messages = page;
        current.rows = std::move(pageRows);
    }
    if (!current.messages.empty() && current.messages.back())
        current.timeTag = static_cast<double>(current.messages.back()->timestamp);
    merge.topRow = static_cast<int>(current.rows.size() - kept) - 1;
    merge.list = std::move(current);
    return merge;
}

int veskFindMessageRow(const VeskChatRows& rows, const QString& messageId) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].model && rows[i].model->messageId() == messageId) return static_cast<int>(i);
    return -1;
}

std::vector<int> veskRowsToDelete(const VeskChatRows& rows, int row) {
    if (row < 0 || row >= static_cast<int>(rows.size()) || rows[row].isTimeRow()) return {};
    const bool aboveIsTime = row > 0 && rows[row - 1].isTimeRow();
    const bool belowEndsGroup =
        row + 1 >= static_cast<int>(rows.size()) || rows[row + 1].isTimeRow();
    if (aboveIsTime && belowEndsGroup) return {row - 1, row};
    return {row};
}

}  // namespace kx::app
