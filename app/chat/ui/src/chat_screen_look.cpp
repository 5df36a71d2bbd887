#include "chat/ui/chat_screen_look.h"

#include <QLabel>
#include <QPainter>

#include "chatkit/vesk_pictures.h"
#include "platform/navigation_controller.h"
#include "platform/screen.h"

namespace kx::app {
namespace {

// A round tile with a glyph: the pictures of the group screens that the kit does not draw.
QImage chatGlyphPicture(const QString& glyph, const QColor& fill, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), 6, 6);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(size / 2);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, glyph);
    return image;
}

}  // namespace

QColor chatSectionGrey() {
    return QColor::fromRgbF(0.88, 0.88, 0.88, 1);
}

QColor chatSearchBarColour() {
    return QColor::fromRgbF(0.747, 0.756, 0.751, 1);
}

void setChatBackItem(platform::Screen& screen) {
    QAction* back = screen.navigationItem()->setLeftItem(QString(), [&screen] {
        if (auto* nav = screen.navigationController()) nav->popScreen(true);
    });
    back->setIcon(QIcon(QPixmap::fromImage(chatPicture(QStringLiteral("back.png")))));
    back->setObjectName(QStringLiteral("back"));
    screen.navigationItem()->setHidesBackButton(true);
}

QWidget* makeChatSectionHeader(const QString& title, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, chatSectionGrey());
    header->setPalette(palette);
    header->setFixedHeight(kChatSectionHeaderHeight);
    if (!title.isEmpty()) {
        auto* label = new QLabel(title, header);
        label->setGeometry(10, 0, 100, kChatSectionHeaderHeight);
    }
    return header;
}

QImage chatPicture(const QString& name) {
    const QImage kit = veskPicture(name);
    if (!kit.isNull()) return kit;
    const QColor teal(32, 134, 158), red(191, 48, 49), grey(150, 150, 150);
    if (name == QLatin1String("back.png")) return chatGlyphPicture(QStringLiteral("<"), grey, 44);
    if (name == QLatin1String("group_creategroup"))
        return chatGlyphPicture(QStringLiteral("+"), teal, 40);
    if (name == QLatin1String("group_joinpublicgroup"))
        return chatGlyphPicture(QStringLiteral("»"), teal, 40);
    if (name == QLatin1String("group_header") || name == QLatin1String("groupPrivateHeader"))
        return veskPicture(QStringLiteral("group"));
    if (name == QLatin1String("groupPublicHeader"))
        return chatGlyphPicture(QStringLiteral("#"), QColor(120, 170, 220), 40);
    if (name == QLatin1String("group_participant_add"))
        return chatGlyphPicture(QStringLiteral("+"), grey, 50);
    if (name == QLatin1String("group_participant_addHL"))
        return chatGlyphPicture(QStringLiteral("+"), teal, 50);
    if (name == QLatin1String("group_invitee_delete"))
        return chatGlyphPicture(QStringLiteral("−"), red, 30);
    if (name == QLatin1String("chatListCellHead.png"))
        return veskPicture(QStringLiteral("chatListCellHead"));
    // The chat screen's bar: clearing a one-to-one chat, a group's or room's details.
    if (name == QLatin1String("delete")) return chatGlyphPicture(QStringLiteral("✕"), grey, 44);
    if (name == QLatin1String("group_detail"))
        return chatGlyphPicture(QStringLiteral("⋯"), teal, 44);
    // The received voice frames are named without the underscore before their digits.
    const QLatin1String receiverFrame("chat_receiver_audio_playing");
    if (name.startsWith(receiverFrame) && name.size() == receiverFrame.size() + 3)
        return veskPicture(QStringLiteral("chat_receiver_audio_playing_") +
                           name.mid(receiverFrame.size()));
    return {};
}

}  // namespace kx::app
