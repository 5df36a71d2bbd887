#include "chat/ui/chat_screen_look.h"

#include <QLabel>
#include <QPainter>

#include "call_pictures.h"
#include "chatkit/vesk_pictures.h"
#include "core/app_pictures.h"
#include "platform/label.h"
#include "platform/navigation_controller.h"
#include "platform/screen.h"

namespace kx::app {
namespace {

// A round tile with a glyph: the pictures of the group screens that the kit does not draw.
QImage chatGlyphPicture(const QString& glyph, const QColor& fill, int size) {
    QImage image = blankPicture(size, size);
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

// The contact list's bar item "addContact.png": a person beside a plus, in the bar's grey, drawn
// at twice its 22 points inside the 44-point item.
QImage addContactPicture() {
    QImage image = blankPicture(44, 44);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(90, 90, 90);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawEllipse(QRectF(9, 9, 13, 13));              // the head
    p.drawChord(QRectF(4, 24, 23, 22), 0, 180 * 16);  // the shoulders
    p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(33, 14), QPointF(33, 28));  // the plus
    p.drawLine(QPointF(26, 21), QPointF(40, 21));
    return image;
}

// The "申请与通知" row's picture "newFriends": a head with a plus badge on a warm tile, as the
// other fixed rows show a head on a blue one.
QImage newFriendsPicture() {
    QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(245, 166, 35));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(22, 14, 30, 30));  // the head
    p.drawEllipse(QRectF(9, 48, 56, 50));   // the shoulders
    const QRectF badge(46, 4, 30, 30);
    p.setBrush(QColor(230, 60, 50));
    p.drawEllipse(badge);
    p.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(badge.center().x(), badge.top() + 8),
               QPointF(badge.center().x(), badge.bottom() - 8));
    p.drawLine(QPointF(badge.left() + 8, badge.center().y()),
               QPointF(badge.right() - 8, badge.center().y()));
    return image;
}

}  // namespace

QColor chatSectionGrey() {
    return QColor::fromRgbF(0.88, 0.88, 0.88, 1);
}

QColor chatSearchBarColour() {
    return QColor::fromRgbF(0.747, 0.756, 0.751, 1);
}

QWidget* makeChatSectionHeader(const QString& title, QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, chatSectionGrey());
    header->setPalette(palette);
    header->setFixedHeight(kChatSectionHeaderHeight);
    if (!title.isEmpty()) {
        auto* label = new platform::Label(title, header);
        label->setGeometry(10, 0, 100, kChatSectionHeaderHeight);
    }
    return header;
}

QImage chatPicture(const QString& name) {
    const QImage kit = veskPictureIfDrawn(name);
    if (!kit.isNull()) return kit;
    const QColor teal(32, 134, 158), red(191, 48, 49), grey(150, 150, 150);
    if (name == QLatin1String("back.png")) return chatGlyphPicture(QStringLiteral("<"), grey, 44);
    if (name == QLatin1String("group_creategroup"))
        return chatGlyphPicture(QStringLiteral("+"), teal, 40);
    if (name == QLatin1String("group_joinpublicgroup"))
        return chatGlyphPicture(QStringLiteral("»"), teal, 40);
    if (name == QLatin1String("group_header")) return veskPicture(QStringLiteral("group"));
    if (name == QLatin1String("group_participant_add"))
        return chatGlyphPicture(QStringLiteral("+"), grey, 50);
    if (name == QLatin1String("group_participant_addHL"))
        return chatGlyphPicture(QStringLiteral("+"), teal, 50);
    if (name == QLatin1String("group_invitee_delete"))
        return chatGlyphPicture(QStringLiteral("−"), red, 30);
    if (name == QLatin1String("addContact.png")) return addContactPicture();
    if (name == QLatin1String("newFriends")) return newFriendsPicture();
    if (const QImage call = drawCallPicture(name); !call.isNull()) return call;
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
    if (name.isEmpty()) return {};
    return missingPicture("chatPicture", name);
}

}  // namespace kx::app
