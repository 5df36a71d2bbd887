#include "core/shell/placeholder_screen.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/label.h"

namespace kx::app {

namespace {

// What the opener handed over, one line per property (records by their kind only).
QString inputsText(const QObject& screen) {
    QStringList lines;
    for (const QByteArray& name : screen.dynamicPropertyNames()) {
        // Qt uses this prefix for its own internal properties, which the opener did not set.
        if (name.startsWith("_q_")) continue;
        const QVariant value = screen.property(name.constData());
        // A text property "id" holding "42" gives the line "id: 42"; a value that cannot become
        // text shows its type name instead.
        const QString shown =
            value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName());
        lines << QStringLiteral("%1: %2").arg(QString::fromLatin1(name), shown);
    }
    // Sorting makes the text independent of the order in which the properties were set.
    lines.sort();
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

KXPlaceholderScreen::KXPlaceholderScreen(const QString& scene, const QString& title,
                                         QWidget* parent)
    : platform::Screen(parent), heading_(title) {
    setObjectName(scene);
}

void KXPlaceholderScreen::viewDidLoad() {
    setTitle(heading_);
    auto* layout = new QVBoxLayout(this);
    auto* label = new platform::Label(QStringLiteral("%1\n\n即将推出").arg(heading_), this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    const QString inputs = inputsText(*this);
    if (!inputs.isEmpty()) {
        auto* given = new platform::Label(inputs, this);
        given->setObjectName(QStringLiteral("placeholderInputs"));
        given->setAlignment(Qt::AlignCenter);
        given->setWordWrap(true);
        layout->addWidget(given);
    }
}

}  // namespace kx::app
