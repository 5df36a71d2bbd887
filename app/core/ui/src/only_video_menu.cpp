/*
 * Shows a reduced home page of four buttons and opens the scene behind the one clicked. A button's
 * tag, 100 to 103, less 100 is its index in the button table, in the list of frames and in the
 * list of scenes, so these three must keep the same order. setupPage makes the buttons,
 * placeButtons lays them out now and on each resize, and buttonClick creates the target screen,
 * fills in its properties and pushes it.
 */
#include "core/ui/only_video_menu.h"

#include <QPainter>
#include <QPainterPath>

#include "core/app_manager.h"
#include "core/home_layout.h"
#include "core/ui/core_scenes.h"
#include "core/unread_counts.h"
#include "platform/navigation_controller.h"
#include "platform/user_defaults.h"

namespace kx::app {

namespace {

struct ButtonEntry {
    const char* title;
    const char* image;
    QColor colour;  // the colour of the drawn picture standing for the image
};

const ButtonEntry kButtons[4] = {
    {"实时视频", "menu_video", QColor(53, 175, 252)},
    {"系统消息", "menu_report", QColor(243, 151, 78)},
    {"录像回放", "menu_record", QColor(130, 110, 220)},
    {"系统设置", "menu_task", QColor(173, 173, 173)},
};

// The menu's pictures are drawn: a coloured rounded square with a white disc.
QPixmap menuPicture(QColor colour) {
    QPixmap pixmap(44, 44);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 44, 44), 10, 10);
    p.fillPath(path, colour);
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(12, 12, 20, 20));
    return pixmap;
}

}  // namespace

KXHomeButton::KXHomeButton(QWidget* parent) : QPushButton(parent) {
    QFont f = font();
    f.setPixelSize(15);
    setFont(f);
}

void KXHomeButton::setImage(const QPixmap& image) {
    image_ = image;
    update();
}

// Centres the picture across the button, 10 below its top: a picture 44 wide in a button 100 wide
// starts at x 28.
QRect KXHomeButton::imageFrame() const {
    return QRect((width() - image_.width()) / 2, 10, image_.width(), image_.height());
}

QRect KXHomeButton::titleFrame() const {
    // QRect::bottom() is the last row inside the rectangle, so 1 is added: a picture 44 high
    // covers rows 10 to 53 and the title area starts at 54.
    const int top = imageFrame().bottom() + 1;
    return QRect(0, top, width(), height() - top);
}

// Replaces the push button's own painting altogether, so the pressed look has to be drawn here
// from isDown().
void KXHomeButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 4, 4);
    // Everything drawn after this is cut to the rounded corners.
    p.setClipPath(clip);
    p.fillRect(rect(), isDown() ? QColor(235, 235, 235) : Qt::white);
    p.drawPixmap(imageFrame().topLeft(), image_);
    p.setPen(Qt::black);
    p.setFont(font());
    p.drawText(titleFrame(), Qt::AlignCenter, text());
}

KXOnlyVideoMenuVC::KXOnlyVideoMenuVC(const KXAppContext& context, QWidget* parent)
    : KXAnalyticsScreen(parent), context_(context) {
    setObjectName(kOnlyVideoScene);
}

void KXOnlyVideoMenuVC::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setupPage();
}

void KXOnlyVideoMenuVC::setupPage() {
    setTitle(QStringLiteral("澜视"));
    // Without this the window colour set in the palette below would not be painted.
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(234, 234, 234));
    setPalette(palette);
    // An empty left item with no action: no back button leads to the sign-in screen.
    navigationItem()->setLeftItem(QString(), nullptr);
    navigationItem()->setHidesBackButton(true);
    for (int i = 0; i < 4; ++i) {
        auto* b = new KXHomeButton(this);
        b->setObjectName(QStringLiteral("homeButton%1").arg(100 + i));
        b->setText(QString::fromUtf8(kButtons[i].title));
        b->setImage(menuPicture(kButtons[i].colour));
        const int tag = 100 + i;
        connect(b, &QPushButton::clicked, this, [this, tag] { buttonClick(tag); });
        buttons_ << b;
    }
    // A resize may have come before the buttons existed, so they are placed once here as well.
    placeButtons();
}

void KXOnlyVideoMenuVC::resizeEvent(QResizeEvent* event) {
    KXAnalyticsScreen::resizeEvent(event);
    placeButtons();
}

void KXOnlyVideoMenuVC::placeButtons() {
    // resizeEvent can arrive before setupPage has made the buttons; there is nothing to place
    // then.
    if (buttons_.size() != 4) return;
    const auto frames = onlyVideoButtonFrames(QSizeF(size()));
    for (int i = 0; i < 4; ++i) buttons_[i]->setGeometry(frames[i].toRect());
}

KXHomeButton* KXOnlyVideoMenuVC::button(int tag) const {
    // QList::value gives a null pointer for a tag outside the range instead of failing.
    return buttons_.value(tag - 100);
}

void KXOnlyVideoMenuVC::buttonClick(int tag) {
    platform::NavigationController* nav = navigationController();
    platform::Storyboard* board = storyboard();
    // The tag is checked before it is used as an index into scenes.
    if (!nav || !board || tag < 100 || tag > 103) return;
    static const QString scenes[4] = {kStoresListScene, kMessagesScene, kRecordStoresScene,
                                      kSettingsScene};
    // The unique_ptr keeps the new screen until the push, so the early return below leaves nothing
    // behind.
    std::unique_ptr<platform::Screen> screen = board->instantiate(scenes[tag - 100]);
    if (!screen) return;
    KXAppManager& session = context_.session();
    switch (tag) {
        case 100:
            // The properties are set before the push, so the screen already has its data when it
            // comes up.
            screen->setProperty("pushType", 0);
            screen->setProperty("storeUserInfo", QVariant::fromValue(session.userInfo()));
            break;
        case 101:
            screen->setProperty("afficheUnreadCount",
                                unreadCountText(context_.settings(), kAfficheUnreadCountKey));
            screen->setProperty("alarmUnreadCount",
                                unreadCountText(context_.settings(), kAlarmUnreadCountKey));
            screen->setProperty("sysMsgUnreadCount",
                                unreadCountText(context_.settings(), kSysMsgUnreadCountKey));
            break;
        case 102:
            screen->setProperty("groupNode", QVariant::fromValue(session.groupNode()));
            break;
        default:
            break;
    }
    // release() gives up ownership here and passes the bare pointer on to the navigation
    // controller.
    nav->pushScreen(screen.release(), true);
}

}  // namespace kx::app
