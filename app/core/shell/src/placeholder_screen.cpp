#include "core/shell/placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kx::app {

KXPlaceholderScreen::KXPlaceholderScreen(const QString& scene, const QString& title,
                                         QWidget* parent)
    : platform::Screen(parent), heading_(title) {
    setObjectName(scene);
}

void KXPlaceholderScreen::viewDidLoad() {
    setTitle(heading_);
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("%1\n\n即将推出").arg(heading_), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
}

}  // namespace kx::app
