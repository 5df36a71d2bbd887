/*
 * Builds the web operations of the patrol service and reads their replies back. A list query
 * becomes a GetPatrolReports call, and parsePatrolReports turns its answer into report objects,
 * joined with the contacts and store names of the session. For the calls that change a report or a
 * task, patrolResultCode picks the code out of the reply and patrolCodeIsSuccess judges it.
 * Nothing is sent from here: callers hand the operation to a web client and pass its reply back
 * in. The only thing written outside the returned values is the mark raiseLastFetchMark puts in
 * the given user defaults.
 */
#include "inspection/patrol_reports.h"

#include <QHash>
#include <QRegularExpression>

#include "core/app_manager.h"
#include "core/date_formatter_manager.h"
#include "core/group_node.h"
#include "core/list_items.h"
#include "core/string_manager.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// The leading decimal number of a text, as the phone's text-to-double reads it; 0 without one.
double patrolLeadingDouble(const QString& text) {
    // The exponent is taken only when it is complete and anything after the number is ignored:
    // "85.5 points" gives 85.5, "-.5x" gives -0.5 and "3e" gives 3.
    static const QRegularExpression number(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
    const auto match = number.match(text);
    return match.hasMatch() ? match.captured(1).toDouble() : 0.0;
}

// Looks a guid up, trying the signed-in user before the contacts, so their own record comes from
// the session and not from a contact entry. The flag is written on every path, and an empty guid
// gives null and false even if the user's own guid is empty too.
std::shared_ptr<KXUserInfo> patrolPersonFor(const QString& guid, const KXAppManager& session,
                                            bool& isSignedInUser) {
    const auto me = session.userInfo();
    isSignedInUser = !guid.isEmpty() && me && guid == me->guid;
    if (isSignedInUser) return me;
    if (guid.isEmpty()) return nullptr;
    for (const auto& contact : session.contactsList())
        if (contact && contact->guid == guid) return contact;
    return nullptr;
}

// Returns an object even when the item has no template fields. KXReportReviewSend::sendStatus
// dereferences templateInfo and relies on that.
std::shared_ptr<KXTemplateInfo> patrolTemplateOf(const KXXmlNode& item) {
    auto templ = std::make_shared<KXTemplateInfo>();
    templ->templateId = item.field(QStringLiteral("TemplateID"));
    templ->name = item.field(QStringLiteral("TemplateName"));
    for (const KXXmlNode& node : item.child(QStringLiteral("PatrolTypes")).childElements()) {
        if (node.name() != QLatin1String("PatrolType")) continue;
        auto type = std::make_shared<KXPatrolType>();
        type->name = node.field(QStringLiteral("Name"));
        type->score = node.field(QStringLiteral("Score"));
        type->matched = node.field(QStringLiteral("Matched"));
        type->typeId = node.field(QStringLiteral("ID"));
        templ->patrolTypes.append(std::move(type));
    }
    return templ;
}

// Text that does not parse, or that parses to something other than a list, gives an empty thread:
// a malformed comment costs the thread and not the whole report.
QVariantList patrolCommentThread(const QString& text) {
    if (text.isEmpty()) return {};
    const auto value = jsonStringToArray(text);
    if (!value || value->type() != QVariant::List) return {};
    return value->toList();
}

// The parameters form an ordered list, with images last. That is why images is appended
// separately: deviceGuids, sent as a null string when asked for, has to land between title and
// images.
KXSoapParameters patrolTaskParameters(const KXTaskReportFields& f, bool withDeviceGuids) {
    KXSoapParameters p = {{QStringLiteral("runId"), f.runId},
                          {QStringLiteral("reportStatus"), QString::number(f.reportStatus)},
                          {QStringLiteral("handlerId"), f.handlerId},
                          {QStringLiteral("comment"), f.comment},
                          {QStringLiteral("patrolTypeIds"), f.patrolTypeIds},
                          {QStringLiteral("title"), f.title}};
    if (withDeviceGuids) p.append({QStringLiteral("deviceGuids"), QString()});
    p.append({QStringLiteral("images"), f.images});
    return p;
}

}  // namespace

QStringList patrolStatusFilterTitles() {
    return {QStringLiteral("全部"), QStringLiteral("已完成"), QStringLiteral("待整改"),
            QStringLiteral("整改待审核")};
}

// In the whole-day form the time of day is dropped, so a start at 14:20 is sent as midnight of
// that day. The exact form keeps the instant.
QString patrolRangeStartText(const QDateTime& start, KXRangeForm form) {
    if (form == KXRangeForm::exactInstants)
        return KXDateFormatterManager::standardTFormatter().string(start);
    return KXDateFormatterManager::ymdFormatter().string(start) + QStringLiteral("T00:00:00");
}

// The counterpart of the start text: the whole-day form stretches the end to 23:59:59, so a range
// that starts and ends on one day covers all of it.
QString patrolRangeEndText(const QDateTime& end, KXRangeForm form) {
    if (form == KXRangeForm::exactInstants)
        return KXDateFormatterManager::standardTFormatter().string(end);
    return KXDateFormatterManager::ymdFormatter().string(end) + QStringLiteral("T23:59:59");
}

// 518400 seconds are six times 24 hours. With the whole-day form and an end of now, the range
// takes in seven calendar days: on 10 March it runs from 4 March to 10 March, both included.
QDateTime patrolDefaultRangeStart(const QDateTime& now) {
    return now.addSecs(-518400);
}

// One operation serves both lists: reportType "1" asks for tasks and "0" for reports. Credentials
// are attached for tasks only.
KXWebOperation patrolReportsOperation(KXPatrolKind kind, const KXPatrolQuery& query,
                                      const KXSoapCredentials& credentials) {
    KXWebOperation op;
    op.name = QStringLiteral("GetPatrolReports");
    op.parameters = {{QStringLiteral("startDate"), patrolRangeStartText(query.start, query.form)},
                     {QStringLiteral("endDate"), patrolRangeEndText(query.end, query.form)},
                     {QStringLiteral("reportStatus"), QString::number(query.status)},
                     {QStringLiteral("pageIndex"), QString::number(query.page)},
                     {QStringLiteral("reportType"),
                      kind == KXPatrolKind::task ? QStringLiteral("1") : QStringLiteral("0")}};
    // The task list carries the account's password: it goes, like every request that does, only
    // to a server whose certificate the app ships.
    if (kind == KXPatrolKind::task) op.credentials = credentials;
    // Set for both kinds, so the report list is pinned as well although it carries no credentials.
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

// Splits a comma-separated list of addresses, keeping its order: "a,,b" gives two photos.
QList<std::shared_ptr<KXPhoto>> patrolImagesFromText(const QString& text) {
    QList<std::shared_ptr<KXPhoto>> photos;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        // An empty piece names no picture: a row would wait for it for ever.
        if (piece.isEmpty()) continue;
        const QUrl url(piece);
        // A piece that is no valid address still gets a blank photo, so the count matches the
        // pictures named in the text.
        photos.append(url.isValid() ? KXPhoto::photoWithURL(url) : std::make_shared<KXPhoto>());
    }
    return photos;
}

// The two empty outcomes differ: nullopt means the reply could not be read, while an empty list
// means it was read and holds no reports. Callers must not treat one as the other.
std::optional<QList<std::shared_ptr<KXPatrolReport>>> parsePatrolReports(
    const KXReplyDocument& reply, KXPatrolKind kind, const KXAppManager& session) {
    QList<std::shared_ptr<KXPatrolReport>> reports;
    const KXXmlNode result = replyResult(reply, QStringLiteral("GetPatrolReports"));
    if (!result) return std::nullopt;
    // Every child is a report or a task, whatever its name; one holding none of their fields is
    // none (another list's record, an unknown element), and the page cannot be read.
    if (!kxListItemsReadable(result, {"Title", "Status", "StatusTxt", "ID", "UserID", "HandlerID",
                                      "Comment", "AmendComment", "Matched", "Unmateched", "Score",
                                      "ShopID", "ShopIntId", "FormattedComment", "TemplateID",
                                      "TemplateName", "PatrolTypes", "Dtime", "Images"}))
        return std::nullopt;
    const QVector<KXXmlNode> items = result.childElements();
    if (items.isEmpty()) return reports;
    // Store names by id, built once per reply: a company may have many stores.
    QHash<qint64, QString> storeNames;
    // Only the direct entries of the root's groupArray are looked at. If an id occurs twice, the
    // first name stays.
    if (const auto root = session.groupNode())
        for (const auto& node : root->groupArray)
            if (node && !storeNames.contains(node->groupId))
                storeNames.insert(node->groupId, node->groupName);
    // Tasks keep the default values of matched, unmatched, score, formattedComment and handler,
    // which are filled for reports only.
    const bool isReport = kind == KXPatrolKind::report;
    for (const KXXmlNode& item : items) {
        auto r = std::make_shared<KXPatrolReport>();
        r->title = item.field(QStringLiteral("Title"));
        r->status = item.integerField(QStringLiteral("Status"));
        r->statusTxt = item.field(QStringLiteral("StatusTxt"));
        r->guid = item.field(QStringLiteral("ID"));
        r->userId = item.field(QStringLiteral("UserID"));
        r->handlerId = item.field(QStringLiteral("HandlerID"));
        r->comment = item.field(QStringLiteral("Comment"));
        r->amendComment = item.field(QStringLiteral("AmendComment"));
        if (isReport) {
            r->matched = item.integerField(QStringLiteral("Matched"));
            r->unmatched = item.integerField(QStringLiteral("Unmateched"));
            r->score = patrolLeadingDouble(item.field(QStringLiteral("Score")));
            r->formattedComment =
                patrolCommentThread(item.field(QStringLiteral("FormattedComment")));
        }
        r->shopId = item.field(QStringLiteral("ShopID"));
        r->shopIntId = item.integerField(QStringLiteral("ShopIntId"));
        r->templateInfo = patrolTemplateOf(item);
        r->dayTime = item.dateField(QStringLiteral("Dtime"));
        r->imagesArray = patrolImagesFromText(item.field(QStringLiteral("Images")));
        // These numbers run opposite to the reportType parameter of the request, where a task is
        // "1" and a report "0". Do not pass one for the other.
        r->objectType = isReport ? 1 : 0;
        r->inspectioner = patrolPersonFor(r->userId, session, r->isLoginUserIsInspectioner);
        // A task keeps its handlerId text but gets no handler object. For a report, the handler is
        // also null when the id is neither the signed-in user nor a contact.
        if (isReport) r->handler = patrolPersonFor(r->handlerId, session, r->isLoginUserIsHandler);
        // A store missing from the session's groups leaves shopName unset; the report is still
        // listed.
        const auto name = storeNames.constFind(r->shopIntId);
        if (name != storeNames.constEnd()) r->shopName = *name;
        reports.append(std::move(r));
    }
    return reports;
}

// Gives a null string when the reply lacks the operation's result or the result lacks a Code
// element; patrolCodeIsSuccess counts that as failure.
QString patrolResultCode(const KXReplyDocument& reply, const QString& operation) {
    const KXXmlNode result = replyResult(reply, operation);
    if (!result) return {};
    const KXXmlNode code = result.child(QStringLiteral("Code"));
    return code ? code.text() : QString();
}

// The null test comes first, so a reply without a code fails before any number is read from it.
bool patrolCodeIsSuccess(const QString& code) {
    return !code.isNull() && kxIntegerFromText(code) == 1;
}

KXWebOperation taskReportOperation(const KXTaskReportFields& fields, bool withDeviceGuids,
                                   const KXSoapCredentials& credentials) {
    KXWebOperation op;
    op.name = QStringLiteral("AddPatrolReportByTask");
    op.parameters = patrolTaskParameters(fields, withDeviceGuids);
    op.credentials = credentials;
    op.policy = platform::TrustPolicy::pinned;  // carries the password
    return op;
}

// Fills a task report without a form: status 1, a fixed comment, no patrol types and no pictures.
// The handler sent is the task's userId, not its handlerId.
KXTaskReportFields rapidProcessingFields(const KXPatrolReport& task, const QDateTime& now) {
    KXTaskReportFields f;
    f.runId = task.guid;
    f.reportStatus = 1;
    f.handlerId = task.userId;
    f.comment = QStringLiteral("已检查,正常");
    f.patrolTypeIds = QLatin1String("");
    // All three values go in with one arg call, which replaces the markers in a single pass. With
    // chained calls, a "%2" inside a task title would itself be replaced.
    f.title = QStringLiteral("%1_%2_%3")
                  .arg(task.title, task.shopName, KXDateFormatterManager::dateStrFromYmdhms(now));
    f.images = QLatin1String("");
    return f;
}

// The comment goes out as given. KXReportReviewSend passes the JSON text made by
// reportCommentJson, not the bare remark.
KXWebOperation reportCommentOperation(const QString& reportId, const QString& comment,
                                      const KXSoapCredentials& credentials) {
    KXWebOperation op;
    op.name = QStringLiteral("AddPatrolReportComment");
    op.parameters = {{QStringLiteral("reportID"), reportId}, {QStringLiteral("comment"), comment}};
    op.credentials = credentials;
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

// handlerId comes from the resolved handler object and not from the report's handlerId text, so a
// handler who could not be looked up is sent as a null string. amendComment and title go along as
// null strings too.
KXWebOperation reportStatusOperation(const KXPatrolReport& report, qint64 status,
                                     const QString& remark, const QString& patrolTypeIds,
                                     const KXSoapCredentials& credentials) {
    KXWebOperation op;
    op.name = QStringLiteral("SetPatrolReportStatus");
    op.parameters = {
        {QStringLiteral("reportID"), report.guid},
        {QStringLiteral("reportStatus"), QString::number(status)},
        {QStringLiteral("handlerId"), report.handler ? report.handler->guid : QString()},
        {QStringLiteral("remark"), remark},
        {QStringLiteral("amendComment"), QString()},
        {QStringLiteral("patrolTypeIds"), patrolTypeIds},
        {QStringLiteral("title"), QString()}};
    op.credentials = credentials;
    op.policy = platform::TrustPolicy::pinned;
    return op;
}

// The type is an index into the paths, which stand in the same order as rankingPageTitles. A new
// page needs an entry at the same position in both and a higher kRankingPageCount.
QUrl rankingPageAddress(const QString& baseAddress, int type, const QDateTime& start,
                        const QDateTime& end) {
    static const char* const paths[kRankingPageCount] = {
        "%1/ShopPatrol/ProblemReportsEx?startDate=%2&endDate=%3",
        "%1/ShopPatrol/PatrolTypeReports?startDate=%2&endDate=%3",
        "%1/ShopPatrol/InspectReportsEx?startDate=%2&endDate=%3"};
    // Must stay ahead of the array access: a type outside the range gives an empty address instead
    // of reading past the table.
    if (type < 0 || type >= kRankingPageCount) return {};
    const auto format = KXDateFormatterManager::standardTFormatter();
    return QUrl(QString::fromLatin1(paths[type])
                    .arg(baseAddress, format.string(start), format.string(end)));
}

QStringList rankingPageTitles() {
    return {QStringLiteral("门店问题排行"), QStringLiteral("检查项排行"),
            QStringLiteral("巡查次数排行")};
}

// Moves the stored mark forward only. With 10:00 stored, a newest time of 09:00 returns false and
// changes nothing, while 10:00 or later is written and returns true. A missing or unreadable mark
// counts as none and is replaced. The same formatter has to read and write the text.
bool raiseLastFetchMark(platform::UserDefaults& defaults, const QString& key,
                        const QDateTime& newest) {
    if (!newest.isValid()) return false;
    const auto format = KXDateFormatterManager::standardFormatter();
    const auto mark = format.date(defaults.string(key));
    if (mark && mark->isValid() && *mark > newest) return false;
    defaults.setString(key, format.string(newest));
    return true;
}

}  // namespace kx::app
