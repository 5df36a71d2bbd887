/*
 * Lets the screen on top of a navigation stack decide the orientations, and gives the sign-in
 * stack its own white-tinted back button. The root controller asks the top screen through a
 * dynamic property, so a screen takes part without a special base class. The login controller
 * builds on it: its push adds a back button where the screen brought no left item, and that button
 * pops the stack.
 */
#include "core/ui/navigation_controllers.h"

#include <QPainter>
#include <QPainterPath>

namespace kx::app {

namespace {

// "back.png": a dark grey chevron, drawn.
QIcon backIcon() {
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::darkGray, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(14, 3), QPointF(6, 11), QPointF(14, 19)}));
    return QIcon(pixmap);
}

}  // namespace

Qt::ScreenOrientations supportedOrientationsOf(const platform::Screen* screen) {
    // A null screen and a screen that never set the property both end up as portrait.
    const QVariant v = screen ? screen->property("supportedOrientations") : QVariant();
    return v.isValid() ? Qt::ScreenOrientations(v.toInt()) : Qt::PortraitOrientation;
}

KXRootNavigationController::KXRootNavigationController(platform::Screen* root, QWidget* parent)
    : platform::NavigationController(root, parent) {}

Qt::ScreenOrientations KXRootNavigationController::supportedOrientations() const {
    return supportedOrientationsOf(topScreen());
}

Qt::ScreenOrientation KXRootNavigationController::preferredOrientationForPresentation() const {
    const Qt::ScreenOrientations o = supportedOrientations();
    // The order of this list is the order of preference: a screen that allows both landscape and
    // portrait is presented in portrait.
    for (Qt::ScreenOrientation each :
         {Qt::PortraitOrientation, Qt::LandscapeOrientation, Qt::InvertedLandscapeOrientation,
          Qt::InvertedPortraitOrientation})
        if (o & each) return each;
    return Qt::PortraitOrientation;
}

KXLoginNavigationController::KXLoginNavigationController(platform::Screen* root, QWidget* parent)
    : KXRootNavigationController(root, parent) {
    // A white tint of the bar.
    QPalette palette = navigationBar()->palette();
    palette.setColor(QPalette::ButtonText, Qt::white);
    navigationBar()->setPalette(palette);
}

void KXLoginNavigationController::pushViewController(platform::Screen* screen, bool animated) {
    if (!screen) return;
    // Loading first gives the screen's viewDidLoad the chance to set its own left items, which the
    // check below then respects.
    screen->loadViewIfNeeded();
    pushScreen(screen, animated);
    if (screen->navigationItem()->leftItems().isEmpty() && screens().size() >= 2)
        screen->navigationItem()->setLeftItems({createBackButton(screen)});
}

QAction* KXLoginNavigationController::createBackButton(platform::Screen* owner) {
    // The screen owns the action, so the button goes away together with it.
    auto* action = new QAction(backIcon(), QString(), owner);
    action->setObjectName(QStringLiteral("backButton"));
    action->setProperty("imageName", QStringLiteral("back.png"));
    connect(action, &QAction::triggered, this, &KXLoginNavigationController::popself);
    return action;
}

void KXLoginNavigationController::popself() {
    popScreen(true);
}

}  // namespace kx::app
