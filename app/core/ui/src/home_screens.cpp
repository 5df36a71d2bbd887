/*
 * Provides two plain home screens that show a centred heading with the user's nick name below it
 * when there is one. Each viewDidLoad runs the base step, sets the title and hides the back
 * button, then hands over to fill, which builds the layout both share from the session.
 */
#include "core/ui/home_screens.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/app_manager.h"

namespace kx::app {

namespace {

void fill(platform::Screen* screen, const KXAppManager& session, const QString& heading) {
    auto* layout = new QVBoxLayout(screen);
    auto* label = new QLabel(screen);
    label->setObjectName(QStringLiteral("homeHeading"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // The session must hold a user record by the time the screen loads, as it is read here
    // directly. With an empty name the heading stands alone; otherwise a blank line parts the two.
    const QString name = session.userInfo()->nickName;
    label->setText(name.isEmpty() ? heading : heading + QStringLiteral("\n\n") + name);
    layout->addWidget(label);
}

}  // namespace

KXHomeViewController::KXHomeViewController(const KXAppManager& session, QWidget* parent)
    : KXAnalyticsScreen(parent), session_(session) {
    setObjectName(QStringLiteral("KXHomeViewController"));
}

void KXHomeViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("澜视"));
    navigationItem()->setLeftItems({});
    navigationItem()->setHidesBackButton(
        true);  // the sign-in screen below is not reached by going back
    fill(this, session_, QStringLiteral("首页"));
}

KXOnlyVideoMenuVC::KXOnlyVideoMenuVC(const KXAppManager& session, QWidget* parent)
    : KXAnalyticsScreen(parent), session_(session) {
    setObjectName(QStringLiteral("KXOnlyVideoMenuVC"));
}

void KXOnlyVideoMenuVC::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("澜视"));
    navigationItem()->setHidesBackButton(true);
    fill(this, session_, QStringLiteral("视频首页"));
}

}  // namespace kx::app
