#pragma once
// The paged list of patrol tasks or reports of a date range and a status, one row per task or
// report with its row layout. Page 1 comes on a reload (the list emptied first), the next page
// through fetchMore; the page to ask for grows only after a reply that held at least one item,
// and the client knows no end of the list. A reply that belongs to an earlier reload is
// dropped. After each reply the list's last-fetch mark is raised to its first row's time. The
// task list also closes a task in one tap: its row goes only when the service answers Code 1.
#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QSet>
#include <memory>

#include "core/app_context.h"
#include "inspection/patrol_layouts.h"
#include "inspection/patrol_reports.h"

namespace kx::app {

class KXPatrolListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // RowHeightRole: the row's height in whole points (what the table asks).
    enum Role { ReportRole = Qt::UserRole + 1, FrameRole, RowHeightRole };

    KXPatrolListModel(KXPatrolKind kind, const KXAppContext& context, KXGridSizeRule grid,
                      double screenWidth = kPatrolScreenWidth, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    KXPatrolKind kind() const { return kind_; }
    QDateTime startDate() const { return start_; }
    QDateTime endDate() const { return end_; }
    void setRange(const QDateTime& start, const QDateTime& end);
    qint64 status() const { return status_; }
    void setStatus(qint64 status) { status_ = status; }
    qint64 page() const { return page_; }
    bool isLoading() const { return loading_ > 0; }

    // Empties the list and asks for page 1 in `form`; replies of earlier requests are dropped.
    void reload(KXRangeForm form);
    // Asks for the current page in whole days (a second ask while one runs does nothing).
    void loadMore();

    std::shared_ptr<KXReportFrame> frameAt(int row) const;
    std::shared_ptr<KXPatrolReport> reportAt(int row) const;
    int rowOf(const KXPatrolReport* report) const;

    // The one-tap close of a task (the task list only): "AddPatrolReportByTask" done, by the
    // inspector; on Code 1 the task's row goes. While a task's close runs, another press on
    // that task (by its run id, also in a row of a later reload) sends nothing; other tasks
    // close beside it.
    void rapidProcess(std::shared_ptr<KXPatrolReport> task);
    bool isClosing(const KXPatrolReport& task) const;

signals:
    // A reply of the current reload was taken: `added` rows appended.
    void pageLoaded(int added);
    // A request failed in transport, or its reply cannot be read (unreadableReplyText()):
    // nothing changed.
    void loadFailed(const QString& description);
    // The one-tap close ended: closed, or refused with the reason shown to the user.
    void rapidProcessed(bool closed, const QString& message);

private:
    void request(const KXPatrolQuery& query);
    void takeReply(quint64 generation, const KXReplyDocument& reply);

    KXPatrolKind kind_;
    KXAppContext context_;
    KXGridSizeRule grid_;
    double screenWidth_;
    QDateTime end_;  // before the start, which is computed from it
    QDateTime start_;
    qint64 status_ = 0;
    qint64 page_ = 1;
    quint64 generation_ = 0;  // a reply of an earlier reload is dropped
    int loading_ = 0;         // requests of the current generation under way
    QSet<QString> closing_;   // the run ids of the tasks whose one-tap close is under way
    QList<std::shared_ptr<KXReportFrame>> rows_;
};

}  // namespace kx::app

Q_DECLARE_METATYPE(std::shared_ptr<kx::app::KXPatrolReport>)
Q_DECLARE_METATYPE(std::shared_ptr<kx::app::KXReportFrame>)
