/*
 * Paints the main menu's tiles and turns a tap on one into a segue, subject to the rights of the
 * user the menu was given. Tiles, lock marks and colours share one index, the tile number, which
 * is also the tag a tap carries. initPowerValue works out the rights and shows or hides the locks,
 * and viewDidSelectedIndex reads those stored rights before it leaves the menu. Tiles and badges
 * exist only once viewDidLoad has run, so methods that may run earlier check for them or load the
 * view first.
 */
#include "core/ui/menu_view_controller.h"

#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "core/ui/core_scenes.h"
#include "core/unread_counts.h"
#include "platform/badge_view.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

// Indexed by tile number, so the colours must stay in the order of the entries that menuTileEntry
// returns.
const QColor kTileColours[kMenuTileCount] = {
    QColor(53, 175, 252), QColor(246, 198, 10),  QColor(52, 192, 166), QColor(243, 151, 78),
    QColor(235, 94, 85),  QColor(130, 110, 220), QColor(90, 190, 90)};

}  // namespace

KXMenuTileView::KXMenuTileView(int tag, const QString& title, QColor colour, QWidget* parent)
    : QWidget(parent), tag_(tag), title_(title), colour_(colour) {
    setObjectName(QStringLiteral("menuTile%1").arg(tag));
    setMinimumSize(60, 60);
    setCursor(Qt::PointingHandCursor);
}

void KXMenuTileView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    QPainterPath path;
    path.addRoundedRect(r, 8, 8);
    p.fillPath(path, colour_);
    // A round white badge standing for the tile's picture, the title below it.
    const double d = std::min(r.width(), r.height()) * 0.34;
    // In a 60 by 60 tile r is 56 square, so the disc is about 19 wide and runs from about 12 to 31
    // down the tile; the title then starts near 35.
    const QRectF disc(r.center().x() - d / 2, r.top() + r.height() * 0.18, d, d);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 200));
    p.drawEllipse(disc);
    p.setPen(Qt::white);
    QFont f = font();
    f.setPixelSize(15);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(r.left(), disc.bottom() + 4, r.width(), r.bottom() - disc.bottom() - 4),
               Qt::AlignHCenter | Qt::AlignTop, title_);
}

void KXMenuTileView::mouseReleaseEvent(QMouseEvent* event) {
    // Qt sends the release to the widget that was pressed even when the pointer has left it, so
    // the bounds check lets a user cancel by dragging off the tile.
    if (event->button() == Qt::LeftButton && rect().contains(event->pos())) emit tapped(tag_);
}

KXLockMark::KXLockMark(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("lockMark"));
    // The mark lies on top of its tile; with this set, clicks on it go straight to the tile
    // beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(22, 26);
}

void KXLockMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(60, 60, 60), 2.5));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree, so this is the upper half circle from 0 to 180
    // degrees.
    p.drawArc(QRectF(5, 2, 12, 14), 0, 180 * 16);
    p.drawLine(QPointF(5, 9), QPointF(5, 12));
    p.drawLine(QPointF(17, 9), QPointF(17, 12));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 60, 60));
    // The body starts at y 11 while the two straight legs end at 12, so the overlap leaves no gap
    // between them.
    p.drawRoundedRect(QRectF(2, 11, 18, 13), 2, 2);
}

KXMenuViewController::KXMenuViewController(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(kMenuScene);
}

void KXMenuViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(12, 12, 12, 12);
    grid->setSpacing(10);
    // From tile 1 on, i - 1 picks the cell: tile 3 lands in row 1 + 2 / 2 = 2, column 0, and tile
    // 6 in row 3, column 1.
    for (int i = 0; i < kMenuTileCount; ++i) {
        const KXMenuTileEntry entry = *menuTileEntry(i);
        auto* tile = new KXMenuTileView(i, QString::fromUtf8(entry.title), kTileColours[i], this);
        connect(tile, &KXMenuTileView::tapped, this, &KXMenuViewController::viewDidSelectedIndex);
        tiles_[i] = tile;
        auto* lock = new KXLockMark(tile);
        lock->move(8, 8);
        locks_[i] = lock;
        // The live-video tile across the top, the others two by two.
        if (i == 0)
            grid->addWidget(tile, 0, 0, 1, 2);
        else
            grid->addWidget(tile, 1 + (i - 1) / 2, (i - 1) % 2);
    }
    for (int row = 0; row < 4; ++row) grid->setRowStretch(row, 1);
    taskBadge_ = new platform::BadgeView(tiles_[int(KXMenuTile::task)]);
    taskBadge_->setObjectName(QStringLiteral("taskBadgeView"));
    reportBadge_ = new platform::BadgeView(tiles_[int(KXMenuTile::report)]);
    reportBadge_->setObjectName(QStringLiteral("reportBadgeView"));
    // initPowerValue does not touch this lock, so it has to be hidden here.
    locks_[int(KXMenuTile::check)]->hide();
    initPowerValue();
}

// May run before the view loads: the rights are stored at once, and viewDidLoad calls
// initPowerValue again when there are locks to set.
void KXMenuViewController::setMenuUserInfo(std::shared_ptr<KXUserInfo> user) {
    menuUserInfo_ = std::move(user);
    initPowerValue();
}

// Hands out a reference so that initPowerValue can store a right through it and
// viewDidSelectedIndex can read it back.
qint64& KXMenuViewController::powerField(KXMenuTile tile) {
    switch (tile) {
        case KXMenuTile::task:
            return taskPower_;
        case KXMenuTile::analysis:
            return analysisPower_;
        case KXMenuTile::report:
            return reportPower_;
        case KXMenuTile::hotspot:
            return hotspotPower_;
        case KXMenuTile::record:
            return recordPower_;
        default:
            return noPower_;
    }
}

void KXMenuViewController::initPowerValue() {
    // Without a user the mask is 0, which locks all the tiles in the loop below.
    const qint64 mask = menuUserInfo_ ? menuUserInfo_->powerValue : 0;
    if (locks_[int(KXMenuTile::video)]) locks_[int(KXMenuTile::video)]->hide();
    for (KXMenuTile tile : {KXMenuTile::task, KXMenuTile::analysis, KXMenuTile::hotspot,
                            KXMenuTile::report, KXMenuTile::record}) {
        const KXMenuTileEntry entry = *menuTileEntry(int(tile));
        qint64& power = powerField(tile);
        // With a mask of 6, a right bit of 4 leaves 4 and unlocks the tile, while a bit of 8
        // leaves 0 and locks it.
        power = mask & entry.rightBit;
        if (KXLockMark* lock = locks_[int(tile)]) lock->setVisible(power == 0);
    }
}

void KXMenuViewController::setTaskBadgeText(const QString& text) {
    // The badge is made in viewDidLoad, and a count may be set before the menu was first shown.
    loadViewIfNeeded();
    taskBadge_->setValue(countBadgeValue(text));
}

void KXMenuViewController::setReportBadgeText(const QString& text) {
    loadViewIfNeeded();
    reportBadge_->setValue(countBadgeValue(text));
}

KXMenuTileView* KXMenuViewController::tileView(KXMenuTile tile) const {
    const int i = int(tile);
    return i >= 0 && i < kMenuTileCount ? tiles_[i] : nullptr;
}

KXLockMark* KXMenuViewController::lockView(KXMenuTile tile) const {
    const int i = int(tile);
    return i >= 0 && i < kMenuTileCount ? locks_[i] : nullptr;
}

void KXMenuViewController::viewWillAppear(bool animated) {
    KXAnalyticsScreen::viewWillAppear(animated);
    initPowerValue();
    setTaskBadgeText(unreadCountText(context_.settings(), kTaskUnreadCountKey));
    setReportBadgeText(unreadCountText(context_.settings(), kReportUnreadCountKey));
}

void KXMenuViewController::viewDidSelectedIndex(int index) {
    const std::optional<KXMenuTileEntry> entry = menuTileEntry(index);
    if (!entry) return;
    // A locked tile does nothing: its lock mark tells the user.
    if (entry->rightBit != 0 && powerField(entry->tile) == 0) return;
    // Zeroes the stored count before leaving; the badge follows when viewWillAppear next reads the
    // settings.
    if (entry->resetUnreadKey)
        context_.settings().setString(QLatin1String(entry->resetUnreadKey), QStringLiteral("0"));
    performSegue(QLatin1String(entry->segue), tiles_[index]);
}

void KXMenuViewController::prepareForSegue(platform::StoryboardSegue& segue, QObject*) {
    platform::Screen* destination = segue.destination();
    if (!destination) return;
    if (segue.identifier == QLatin1String("storesPush")) {
        destination->setProperty("pushType", 0);
        destination->setProperty("storeUserInfo", QVariant::fromValue(menuUserInfo_));
    } else if (segue.identifier == QLatin1String("recordStoresPush")) {
        destination->setProperty("groupNode", QVariant::fromValue(groupNode_));
    }
}

}  // namespace kx::app
