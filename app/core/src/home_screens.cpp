/*
 * Two home screens that differ in their heading and share one helper for their content: a centred
 * label with the heading and, when there is one, the user's nickname. Each is filled when its view
 * loads, and both hide the back button.
 */
#include "core/home_screens.h"

#include <QLabel>
#include <QVBoxLayout>

#include "core/app_manager.h"

namespace {

void fill(platform::Screen* screen, const QString& heading) {
    // Given the screen as parent, the layout installs itself there; a widget holds one layout, so
    // this runs once per screen.
    auto* layout = new QVBoxLayout(screen);
    auto* label = new QLabel(screen);
    label->setObjectName(QStringLiteral("homeHeading"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    const auto& user = KXAppManager::sharedManager().userInfo;
    const QString name = user && !user->nickName.isEmpty() ? user->nickName : QString();
    // The name is read only here: a nickname changed later does not reach the label.
    label->setText(name.isEmpty() ? heading : heading + QStringLiteral("\n\n") + name);
    layout->addWidget(label);
}

}  // namespace

KXHomeViewController::KXHomeViewController(QWidget* parent) : KXAnalyticsScreen(parent) {
    setObjectName(QStringLiteral("KXHomeViewController"));
}

void KXHomeViewController::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("澜视"));
    navigationItem()->setLeftItems({});
    navigationItem()->setHidesBackButton(
        true);  // the sign-in screen below is not reached by going back
    fill(this, QStringLiteral("首页"));
}

KXOnlyVideoMenuVC::KXOnlyVideoMenuVC(QWidget* parent) : KXAnalyticsScreen(parent) {
    setObjectName(QStringLiteral("KXOnlyVideoMenuVC"));
}

void KXOnlyVideoMenuVC::viewDidLoad() {
    KXAnalyticsScreen::viewDidLoad();
    setTitle(QStringLiteral("澜视"));
    navigationItem()->setHidesBackButton(true);
    fill(this, QStringLiteral("视频首页"));
}
