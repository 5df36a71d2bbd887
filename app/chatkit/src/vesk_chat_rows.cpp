/*
 * Turns chat messages into table rows, with time rows between groups, and keeps that list
 * consistent as pages arrive or messages are deleted. The row maker formats a batch and moves the
 * caller's time tag along; the page merge then joins those rows to the current list and sets the
 * tag again from the newest message. Rows made from copied messages can be pointed back at the
 * live records by message id. The functions keep no state between calls: lists and tag travel
 * through arguments and results.
 */
#include "chatkit/vesk_chat_rows.h"

#include <QHash>
#include <algorithm>

#include "chatkit/vesk_im_message.h"
#include "chatkit/vesk_strings.h"

namespace kx::app {

namespace {
constexpr double kTimeGroupSeconds = 60;
}

// Each record becomes a separate ImMessage object; a null entry stays null, so positions match the
// input.
std::vector<ImMessagePtr> veskSnapshotMessages(const std::vector<ImMessagePtr>& messages) {
    std::vector<ImMessagePtr> copies;
    copies.reserve(messages.size());
    for (const ImMessagePtr& m : messages)
        copies.push_back(m ? std::make_shared<ImMessage>(*m) : nullptr);
    return copies;
}

// Matches by message id, so a row whose id has no live record keeps the one it has. Rows whose
// message is not a VeskImMessage are passed over.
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

VeskChatRows VeskChatRowMaker::format(const std::vector<ImMessagePtr>& messages,
                                      double& timeTag) const {
    VeskChatRows rows;
    // The upper bound: every message may bring a time row of its own.
    rows.reserve(messages.size() * 2);
    for (const ImMessagePtr& message : messages) {
        if (!message) continue;
        if (message->isNotice()) {
            VeskChatRow row;
            row.notice = true;
            row.timeText = noticeText
                               ? noticeText(message->notice)
                               : veskLocalizedString(QStringLiteral("message.earlierMayBeMissing"));
            rows.push_back(std::move(row));
            continue;
        }
        const double stamp = static_cast<double>(message->timestamp);
        const double interval = (timeTag - stamp) / 1000.0;
        // A negative tag means no group has begun. The distance is measured from the message that
        // got the last time row, not from the previous message, and counts in both directions.
        // With the tag at 100000 ms, a message at 160000 gives -60 and stays in the group; one at
        // 161000 gives -61 and starts a new one.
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
        if (!current.rows.empty() && current.rows.front().isTimeRow() &&
            !current.rows.front().isNoticeRow()) {
            const QString first = current.rows.front().timeText;
            for (auto it = pageRows.rbegin(); it != pageRows.rend(); ++it) {
                if (it->isTimeRow() && !it->isNoticeRow() && it->timeText == first) {
                    current.rows.erase(current.rows.begin());
                    break;
                }
            }
        }
        // Counted after the duplicate time row is gone, else the result below would be one too
        // low.
        kept = current.rows.size();
        current.rows.insert(current.rows.begin(), std::make_move_iterator(pageRows.begin()),
                            std::make_move_iterator(pageRows.end()));
    } else {
        current.messages = page;
        current.rows = std::move(pageRows);
    }
    // The tag is the newest message's: a notice has no time row of its own.
    for (auto it = current.messages.rbegin(); it != current.messages.rend(); ++it) {
        if (!*it || (*it)->isNotice()) continue;
        current.timeTag = static_cast<double>((*it)->timestamp);
        break;
    }
    // The index of the page's last row in the merged list: 5 page rows before 12 kept ones give 17
    // - 12 - 1 = 4. An empty page gives -1.
    merge.topRow = static_cast<int>(current.rows.size() - kept) - 1;
    merge.list = std::move(current);
    return merge;
}

int veskFindMessageRow(const VeskChatRows& rows, const QString& messageId) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].model && rows[i].model->messageId() == messageId) return static_cast<int>(i);
    return -1;
}

// A time row goes along when the message is the only one under it: for time, message, time, row 1
// gives {0, 1}. Indexes ascend, so erasing one by one must start from the back.
std::vector<int> veskRowsToDelete(const VeskChatRows& rows, int row) {
    if (row < 0 || row >= static_cast<int>(rows.size()) || rows[row].isTimeRow()) return {};
    // A notice above stays: it is no time row heading the group.
    const bool aboveIsTime = row > 0 && rows[row - 1].isTimeRow() && !rows[row - 1].isNoticeRow();
    const bool belowEndsGroup =
        row + 1 >= static_cast<int>(rows.size()) || rows[row + 1].isTimeRow();
    if (aboveIsTime && belowEndsGroup) return {row - 1, row};
    return {row};
}

}  // namespace kx::app
