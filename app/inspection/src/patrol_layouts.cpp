/*
 * Computes where the parts of a patrol row go: the list row, the detail's head, its comments and
 * its grid of items. Each frame object is given its data by a setter that places the parts from
 * top to bottom, most rectangles starting from the edge of an earlier one, so the order of the
 * assignments matters. A new screen width runs the same setter again with the data already held.
 * Picture grids are sized by a rule passed in from outside, texts by font metrics.
 */
#include "inspection/patrol_layouts.h"

#include <QFont>
#include <QFontMetricsF>
#include <cmath>
#include <cstdio>

#include "core/date_formatter_manager.h"
#include "platform/shown_text.h"
#include "platform/text_layout.h"

namespace kx::app {

namespace {

// The size is taken as whole pixels, its fraction cut off, so measured sizes do not change with
// the screen's point scaling.
QFont patrolSystemFont(double pointSize) {
    QFont font;
    font.setPixelSize(int(pointSize));
    return font;
}

QSizeF patrolGridSize(KXGridSizeRule grid, qint64 count) {
    return grid ? QSizeF(grid(count)) : QSizeF();
}

}  // namespace

// Rounded up so that a label of this size does not cut its last letter: an advance of 40.2 gives
// 41. An empty text takes no height either, not even that of one line.
QSizeF patrolTextSize(const QString& text, double pointSize) {
    if (text.isEmpty()) return {0, 0};
    const QFontMetricsF metrics(patrolSystemFont(pointSize));
    return {std::ceil(metrics.horizontalAdvance(text)), std::ceil(metrics.height())};
}

// The width is kept at 1 or more because callers subtract other parts from it and can arrive at
// zero or below.
QSizeF patrolWrappedTextSize(const QString& text, double pointSize, double width) {
    if (text.isEmpty()) return {0, 0};
    // As the rows' wrapping labels lay it out: a word too long for a line breaks inside.
    return platform::wrappedTextSize(patrolSystemFont(pointSize), text, qMax(width, 1.0));
}

KXReportFrame::KXReportFrame(KXGridSizeRule grid, double screenWidth)
    : grid_(grid), rowWidth_(screenWidth - 20) {}

// The 20 leaves a margin of 10 on both sides: a screen of 375 gives a row width of 355, reaching
// from x 10 to 365.
void KXReportFrame::setScreenWidth(double screenWidth) {
    rowWidth_ = screenWidth - 20;
    setReport(report_);
}

bool KXReportFrame::isTask() const {
    return report_->objectType == 0;
}

QString KXReportFrame::captionText() const {
    return isTask() ? QStringLiteral("巡查人:") : QStringLiteral("处理人:");
}

QString KXReportFrame::personName() const {
    const auto& person = isTask() ? report_->inspectioner : report_->handler;
    return person ? person->nickName : QString();
}

// A task shows the undone picture whatever its status; a report with a status outside 1 to 3 has
// no picture.
QString KXReportFrame::statusPicture() const {
    if (isTask()) return QStringLiteral("common_undo.png");
    switch (report_->status) {
        case 1:
            return QStringLiteral("common_done.png");
        case 2:
            return QStringLiteral("common_undo.png");
        case 3:
            return QStringLiteral("common_doing.png");
        default:
            return {};
    }
}

QString KXReportFrame::timeText() const {
    return report_->dayTime.isValid()
               ? KXDateFormatterManager::ymdHmsFormatter().string(report_->dayTime)
               : QString();
}

// A null report is replaced by a blank one, because isTask() and the text helpers read report_
// without a check.
void KXReportFrame::setReport(std::shared_ptr<KXPatrolReport> report) {
    report_ = report ? std::move(report) : std::make_shared<KXPatrolReport>();
    const double w = rowWidth_;
    profile_ = QRectF(10, 10, 42, 42);
    // The texts right of the profile picture end where the row's divider does (w + 10): a
    // store's name or a title from the service wraps there, a person's name ends with '…'.
    const double textsLeft = 62, textsRight = w + 10;
    // The time is measured first, since the store's name gets what it leaves. With w = 355 the
    // texts end at 365, so a time 120 wide leaves the name 365 - 62 - 10 - 120 = 173.
    const QSizeF timeSize = patrolTextSize(timeText(), 13);
    source_ = QRectF(QPointF(textsLeft, 10),
                     patrolWrappedTextSize(report_->shopName, 13,
                                           textsRight - textsLeft - 10 - timeSize.width()));
    time_ = QRectF(QPointF(source_.right() + 10, 10), timeSize);
    double titleLimit = textsRight - textsLeft;
    rapidBtnFrame_ = QRectF();
    // The button shows just on a task whose inspector is the signed-in user, and the title then
    // stops at its left edge: with w = 355 that is 292 - 62 = 230 instead of 303.
    if (isTask() && report_->isLoginUserIsInspectioner) {
        rapidBtnFrame_ = QRectF(w - 63, time_.bottom() + 10, 60, 20);
        titleLimit = rapidBtnFrame_.left() - textsLeft;
    }
    // Below the store's name, however many lines it took.
    const double belowSource = qMax(time_.bottom(), source_.bottom()) + 10;
    // The button was first placed below the time because the title's limit needs its left edge;
    // here it drops to the title's line in case the store's name wrapped.
    if (!rapidBtnFrame_.isEmpty()) rapidBtnFrame_.moveTop(belowSource);
    title_ =
        QRectF(QPointF(62, belowSource), patrolWrappedTextSize(report_->title, 15, titleLimit));
    // The profile picture ends at 52, so even a one-line title keeps what follows at 62 or lower.
    const double belowTitle = qMax(title_.bottom(), profile_.bottom()) + 10;
    if (!report_->imagesArray.isEmpty()) {
        image_ =
            QRectF(QPointF(10, belowTitle), patrolGridSize(grid_, report_->imagesArray.size()));
        line_ = QRectF(10, image_.bottom() + 10, w, 1);
    } else {
        // No picture: the divider follows the title and the profile picture.
        image_ = QRectF();
        line_ = QRectF(10, belowTitle, w, 1);
    }
    handlerLabel_ = QRectF(QPointF(10, line_.bottom() + 10), patrolTextSize(captionText(), 13));
    const QSizeF statusSize = patrolTextSize(report_->statusTxt, 13);
    // The status ends at w - 10 and grows to the left; its picture sits 22 before it, 17 wide,
    // which leaves a gap of 5.
    typeText_ = QRectF(QPointF(w - 10 - statusSize.width(), handlerLabel_.y()), statusSize);
    typeImage_ = QRectF(typeText_.x() - 22, typeText_.y() + typeText_.height() / 2 - 8, 17, 17);
    QSizeF handlerSize = patrolTextSize(personName(), 13);
    // The name gets at most the room between the caption and the status picture less 5, and never
    // a negative width: a caption ending at 70 and a picture at 280 leave 205.
    handlerSize.setWidth(
        qMax(0.0, qMin(handlerSize.width(), typeImage_.x() - 5 - handlerLabel_.right())));
    handler_ = QRectF(QPointF(handlerLabel_.right(), handlerLabel_.y()), handlerSize);
    rowHeight_ = qMax(typeText_.bottom(), handlerLabel_.bottom()) + 15;
}

KXDetailedReportFrame::KXDetailedReportFrame(KXGridSizeRule grid, double screenWidth)
    : grid_(grid), rowWidth_(screenWidth - 10) {}

void KXDetailedReportFrame::setScreenWidth(double screenWidth) {
    rowWidth_ = screenWidth - 10;
    setReport(report_);
}

// A null report stays null here and is laid out as one without pictures. The height is then 70 + 5
// = 75; a grid 100 high makes it 75 + 100 + 5 = 180.
void KXDetailedReportFrame::setReport(std::shared_ptr<KXPatrolReport> report) {
    report_ = std::move(report);
    const double w = rowWidth_;
    storeLabelFrame_ = QRectF(5, 5, 40, 30);
    storeNameFrame_ = QRectF(50, 5, w - 50, 30);
    snapLabelFrame_ = QRectF(5, 40, 70, 30);
    snapContentFrame_ = QRectF(80, 40, w - 80, 30);
    const qint64 count = report_ ? report_->imagesArray.size() : 0;
    if (count > 0) {
        imagesFrame_ = QRectF(QPointF(5, 75), patrolGridSize(grid_, count));
        rowHeight_ = imagesFrame_.bottom() + 5;
    } else {
        imagesFrame_ = QRectF();
        rowHeight_ = snapContentFrame_.bottom() + 5;
    }
}

KXDetailedCommentFrame::KXDetailedCommentFrame(KXGridSizeRule grid, double screenWidth)
    : grid_(grid), rowWidth_(screenWidth - 20) {}

void KXDetailedCommentFrame::setScreenWidth(double screenWidth) {
    rowWidth_ = screenWidth - 20;
    setReport(report_);
}

void KXDetailedCommentFrame::setReport(std::shared_ptr<KXPatrolReport> report) {
    report_ = std::move(report);
    comments_.clear();
    if (!report_) return;
    const double w = rowWidth_;
    QRectF previous;
    // The blocks stack from the null rectangle's bottom, 0. A first comment with a message 20 high
    // and no pictures has its author at 5, time at 40 and message from 60 to 80, so the next block
    // starts at 85.
    for (const QVariant& entry : report_->formattedComment) {
        KXCommentLayout c;
        c.info = entry.toMap();
        const double top = previous.bottom() + 5;
        c.authorFrame = QRectF(0, top, w, 30);
        c.timeFrame = QRectF(0, top + 35, w, 15);
        c.messageFrame = QRectF(
            QPointF(0, top + 55),
            patrolWrappedTextSize(c.info.value(QStringLiteral("message")).toString(), 15, w - 20));
        const qint64 pictures = c.info.value(QStringLiteral("attach")).toList().size();
        // Without pictures the image frame repeats the message frame, so that the next block can
        // follow it either way. A non-empty image frame is therefore no sign of pictures; look at
        // "attach".
        c.imageFrame = pictures > 0 ? QRectF(QPointF(5, c.messageFrame.bottom() + 5),
                                             patrolGridSize(grid_, pictures))
                                    : c.messageFrame;
        previous = c.imageFrame;
        rowHeight_ = previous.bottom() + 5;
        comments_.append(c);
    }
}

void KXDetailedPatrolTypeFrame::setTempInfo(std::shared_ptr<KXTemplateInfo> info) {
    tempInfo_ = std::move(info);
    const qint64 n = tempInfo_ ? tempInfo_->patrolTypes.size() : 0;
    titleFrame_ = QRectF(5, 5, width_ - 10, 30);
    // Rounds up to full rows of four: 0 items give 0 rows, 4 give 1 and 5 give 2, at 35 each.
    rows_ = (n + 3) / 4;
    patrolTypesFrame_ = QRectF(0, 40, width_, double(rows_) * 35);
}

void KXDetailedPatrolTypeFrame::setScreenWidth(double screenWidth) {
    width_ = screenWidth;
    setTempInfo(tempInfo_);
}

// Items fill row by row, and a gap also stands before the first column, hence c + 1. With four
// columns, k = 5 lands in the second row, second column. k is not checked against the number of
// items.
QRectF KXDetailedPatrolTypeFrame::typeFrame(qint64 k) const {
    const qint64 r = k / columns();
    const qint64 c = k % columns();
    return QRectF(typeWidth() * double(c) + typePadding() * double(c + 1),
                  firstTypeY() + double(r) * (typeHeight() + typePadding()), typeWidth(),
                  typeHeight());
}

// Turns "dayT10:20:30.123" into "day 10:20:30"; a text without exactly one "T" comes back
// unchanged.
QString patrolCommentTimeText(const QString& time) {
    const QStringList pieces = time.split(QLatin1Char('T'));
    if (pieces.size() != 2) return time;
    const int dot = pieces[1].indexOf(QLatin1Char('.'));
    return QStringLiteral("%1 %2").arg(pieces[0], dot < 0 ? pieces[1] : pieces[1].left(dot));
}

QString patrolTemplateTitle(const QString& templateName, double score) {
    // The C library's "%1.1f", which rounds the binary value (87.25 gives 87.2).
    char text[64];
    std::snprintf(text, sizeof text, "%1.1f", score);
    // The template's name is the company's, set by any of its users: shut in an isolate as shown.
    return QStringLiteral("巡检模版:%1 (得分:%2)")
        .arg(platform::isolatedText(platform::shownName(templateName)), QString::fromLatin1(text));
}

}  // namespace kx::app
