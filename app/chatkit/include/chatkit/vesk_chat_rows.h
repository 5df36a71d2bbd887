#pragma once
// The rows of a message screen as plain data: time rows and message rows, kept in the order of the
// messages behind them. A time row opens each group of messages that lie within 60 s of the
// group's first message. Everything here works on values: the screen builds new lists off the GUI
// thread and swaps them in on it, so no list is ever read half-changed.
#include <QDateTime>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "chatkit/i_message_model.h"
#include "core/im_message.h"

namespace kx::app {

// A time row (text, no model) or a message row (a model). The app's notice in a conversation
// (ImNotice) is a text row too, drawn as a time row is (centred, grey), with `notice` set: like
// a time row it is never copied, forwarded or deleted, and unlike one it opens no time group and
// never goes with the messages below it.
struct VeskChatRow {
    QString timeText;
    std::shared_ptr<IMessageModel> model;
    bool notice = false;
    bool isTimeRow() const { return !model; }
    bool isNoticeRow() const { return !model && notice; }
};

using VeskChatRows = std::vector<VeskChatRow>;

// How rows are made: the text of a time row and the model of a message (null: the message gets
// no row). Both may run off the GUI thread.
struct VeskChatRowMaker {
    std::function<QString(const QDateTime&)> timeText;
    std::function<std::shared_ptr<IMessageModel>(const ImMessagePtr&)> makeModel;
    // The text of a notice's row; without it the kit's string table's.
    std::function<QString(ImNotice)> noticeText;

    // The rows of `messages` in their order. `timeTag` is the time stamp (ms) of the message that
    // got the last time row, -1 for none; it is moved on to each message that gets one. A message
    // more than 60 s away from the tag (either way) opens a new group; exactly 60 s does not.
    // A notice gets its own row and leaves the tag as it is.
    VeskChatRows format(const std::vector<ImMessagePtr>& messages, double& timeTag) const;
};

// The screen's lists.
struct VeskChatRowList {
    std::vector<ImMessagePtr> messages;  // oldest first
    VeskChatRows rows;
    double timeTag = -1;
};

// A page put into the lists: older messages at the front (append) or the lists replaced (a
// full reload). `topRow` is the row to scroll to the top: after paging the newest row of the page,
// so that what the user saw stays in place; after a reload the last row.
struct VeskPageMerge {
    VeskChatRowList list;
    int topRow = -1;
};
VeskPageMerge veskMergePage(VeskChatRowList current, const std::vector<ImMessagePtr>& page,
                            VeskChatRows pageRows, bool append);

// The GUI thread writes the service's records (delivery states, download paths, "isPlayed")
// while the worker makes rows. So the worker gets copies taken on the GUI thread, and the rows
// it made are given the live records back on the GUI thread before anything reads them there.
std::vector<ImMessagePtr> veskSnapshotMessages(const std::vector<ImMessagePtr>& messages);
// Each row whose model wraps a copy of one of `live` (same id) wraps the live record again.
void veskAdoptRecords(const VeskChatRows& rows, const std::vector<ImMessagePtr>& live);

// The first message row whose message has `messageId`; -1 for none.
int veskFindMessageRow(const VeskChatRows& rows, const QString& messageId);

// The rows that go when message row `row` is deleted, in ascending order: the row, and the time
// row above it when nothing of its group is left (the row below is a time row or the end). Empty
// when `row` is not a message row.
std::vector<int> veskRowsToDelete(const VeskChatRows& rows, int row);

}  // namespace kx::app
