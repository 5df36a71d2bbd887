/*
 * Holds the patrol tasks or reports of a date range and status as a list that grows page by page.
 * A reload empties it and asks for page 1; a view nearing the end asks for more, and each readable
 * reply appends its rows with their layouts already computed. A generation number ties replies to
 * the list they were asked for. Closing a task quickly runs beside the paging and takes its row
 * out once the service agrees.
 */
#include "inspection/patrol_list_model.h"

#include <cmath>

#include "core/app_manager.h"
#include "core/request_failure.h"
#include "platform/date_formatter.h"
#include "platform/user_defaults.h"

namespace kx::app {

// start_ is computed from end_, and members are initialised in the order of their declaration, so
// end_ has to stay declared before start_.
KXPatrolListModel::KXPatrolListModel(KXPatrolKind kind, const KXAppContext& context,
                                     KXGridSizeRule grid, double screenWidth, QObject* parent)
    : QAbstractListModel(parent),
      kind_(kind),
      context_(context),
      grid_(grid),
      screenWidth_(screenWidth),
      end_(platform::now()),
      start_(patrolDefaultRangeStart(end_)) {}

int KXPatrolListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant KXPatrolListModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const auto& frame = rows_.at(index.row());
    switch (role) {
        case Qt::DisplayRole:
            return frame->report()->title;
        case ReportRole:
            return QVariant::fromValue(frame->report());
        case FrameRole:
            return QVariant::fromValue(frame);
        case RowHeightRole:
            // Rounded up to whole pixels, so a height of 80.4 becomes 81 and nothing is cut at the
            // bottom.
            return int(std::ceil(frame->rowHeight()));
        default:
            return {};
    }
}

// False while a request runs, which keeps a scrolling view from asking for the same page twice.
bool KXPatrolListModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && loading_ == 0;
}

void KXPatrolListModel::fetchMore(const QModelIndex& parent) {
    if (!parent.isValid()) loadMore();
}

// Sends nothing: the rows stay as they are and the new range counts from the next request, so a
// reload should follow.
void KXPatrolListModel::setRange(const QDateTime& start, const QDateTime& end) {
    start_ = start;
    end_ = end;
}

void KXPatrolListModel::reload(KXRangeForm form) {
    // Raising the generation makes replies still under way stale. They return before touching
    // loading_, which is why it can be set to 0 here.
    ++generation_;
    loading_ = 0;
    page_ = 1;
    if (!rows_.isEmpty()) {
        beginResetModel();
        rows_.clear();
        endResetModel();
    }
    KXPatrolQuery query;
    query.start = start_;
    query.end = end_;
    query.form = form;
    query.status = status_;
    query.page = 1;
    request(query);
}

void KXPatrolListModel::loadMore() {
    if (loading_ > 0) return;
    KXPatrolQuery query;
    query.start = start_;
    query.end = end_;
    query.form = KXRangeForm::wholeDays;
    query.status = status_;
    // page_ is the next page to ask for. It moves on after a page with rows, so a failed or empty
    // page is asked for again.
    query.page = page_;
    request(query);
}

void KXPatrolListModel::request(const KXPatrolQuery& query) {
    // Copied for the callbacks, since generation_ may have moved on by the time they run.
    const quint64 generation = generation_;
    ++loading_;
    context_.web().send(
        patrolReportsOperation(kind_, query, context_.session().credentials()), this,
        [this, generation](const KXReplyDocument& reply) { takeReply(generation, reply); },
        [this, generation](const QString& description) {
            if (generation != generation_) return;
            loading_ = qMax(0, loading_ - 1);
            emit loadFailed(description);
        });
}

void KXPatrolListModel::takeReply(quint64 generation, const KXReplyDocument& reply) {
    // A reply of a list that was reloaded since belongs to the old list.
    if (generation != generation_) return;
    loading_ = qMax(0, loading_ - 1);
    const auto read = parsePatrolReports(reply, kind_, context_.session());
    // A reply that cannot be read is no empty page: nothing changes, as with a failed request.
    if (!read) {
        emit loadFailed(unreadableReplyText());
        return;
    }
    const auto& reports = *read;
    if (!reports.isEmpty()) {
        // Qt wants the last row inclusive: 20 rows and 10 new ones announce 20 to 29. An empty
        // page would give a last row before the first, hence the check above.
        beginInsertRows(QModelIndex(), int(rows_.size()), int(rows_.size() + reports.size() - 1));
        for (const auto& report : reports) {
            auto frame = std::make_shared<KXReportFrame>(grid_, screenWidth_);
            frame->setReport(report);
            rows_.append(std::move(frame));
        }
        endInsertRows();
        ++page_;
    }
    // The time handed over is that of the list's first row, whichever page just arrived; without
    // rows there is none.
    if (!rows_.isEmpty())
        raiseLastFetchMark(
            context_.settings(),
            QLatin1String(kind_ == KXPatrolKind::task ? kLastTaskTimeKey : kLastReportTimeKey),
            rows_.first()->report()->dayTime);
    // Sent with 0 for a readable but empty page, so a listener can tell it from a failure.
    emit pageLoaded(int(reports.size()));
}

std::shared_ptr<KXReportFrame> KXPatrolListModel::frameAt(int row) const {
    return row >= 0 && row < rows_.size() ? rows_.at(row) : nullptr;
}

std::shared_ptr<KXPatrolReport> KXPatrolListModel::reportAt(int row) const {
    const auto frame = frameAt(row);
    return frame ? frame->report() : nullptr;
}

// Compares addresses, not guids: another object for the same report does not match and gives -1.
int KXPatrolListModel::rowOf(const KXPatrolReport* report) const {
    for (int row = 0; row < rows_.size(); ++row)
        if (rows_.at(row)->report().get() == report) return row;
    return -1;
}

// The task's guid stays in closing_ from the send until the reply or failure, and the row is
// removed only after a success code. The callbacks hold the shared pointer, so the task outlives a
// reload that drops its row.
void KXPatrolListModel::rapidProcess(std::shared_ptr<KXPatrolReport> task) {
    // One close per task at a time: a second press on a task being closed (a double click)
    // sends nothing; another task is closed beside it. A closed task has left the list: a press
    // that still names it sends nothing either.
    if (!task || kind_ != KXPatrolKind::task || closing_.contains(task->guid) ||
        rowOf(task.get()) < 0)
        return;
    closing_.insert(task->guid);
    const auto fields = rapidProcessingFields(*task, platform::now());
    context_.web().send(
        taskReportOperation(fields, true, context_.session().credentials()), this,
        [this, task](const KXReplyDocument& reply) {
            // Taken out before the signal, so that a receiver asking isClosing() gets false and a
            // refused task can be tried again.
            closing_.remove(task->guid);
            const QString code = patrolResultCode(reply, QStringLiteral("AddPatrolReportByTask"));
            if (!patrolCodeIsSuccess(code)) {
                emit rapidProcessed(false, QStringLiteral("操作失败"));
                return;
            }
            // The row may have moved or gone (a reload) since the tap: find it again.
            const int row = rowOf(task.get());
            // A row that is gone is no failure: the service closed the task, so success is still
            // told.
            if (row >= 0) {
                beginRemoveRows(QModelIndex(), row, row);
                rows_.removeAt(row);
                endRemoveRows();
            }
            emit rapidProcessed(true, QString());
        },
        [this, task](const QString& description) {
            closing_.remove(task->guid);
            emit rapidProcessed(false, description);
        });
}

// Goes by guid, so it also holds for another object of the same task, such as one read by a
// reload.
bool KXPatrolListModel::isClosing(const KXPatrolReport& task) const {
    return closing_.contains(task.guid);
}

}  // namespace kx::app
