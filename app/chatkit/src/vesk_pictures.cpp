/*
 * Supplies the chat screen's pictures by name, from a shipped PNG where one loads and drawn with
 * QPainter otherwise. veskPicture calls veskPictureIfDrawn, which looks in a locked cache, then in
 * the bundle, then asks drawPicture, and keeps the result. drawPicture maps the name to a small
 * painting function or paints in place, and returns a null image for a name it does not know. The
 * two public calls differ only there: veskPicture hands such a name to missingPicture.
 */
#include "chatkit/vesk_pictures.h"

#include <QHash>
#include <QMutex>
#include <QPainter>
#include <QPainterPath>

#include "core/app_pictures.h"
#include "platform/bundle.h"

namespace kx::app {

namespace {

const QString kVeskPicturePrefix = QStringLiteral("VeskUIResource.bundle/");

// A rounded square in `fill` with a glyph in `ink`: the buttons of the input bar and the panel.
QImage glyphPicture(const QString& glyph, const QColor& fill, const QColor& ink, int side = 60,
                    bool round = false) {
    QImage image = blankPicture(side, side);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The inset of one pixel keeps the smoothed edge inside the image. The measures follow the
    // side: at 60 the box is 58 wide, the corner radius 10 and the font 30 pixels.
    const QRectF box(1, 1, side - 2, side - 2);
    if (round)
        p.drawEllipse(box);
    else
        p.drawRoundedRect(box, side / 6.0, side / 6.0);
    QFont font;
    font.setPixelSize(side / 2);
    font.setBold(true);
    p.setFont(font);
    // drawText paints with the pen, which was off while the shape was filled. An empty glyph
    // leaves the bare plate, as chatBar_recordBg needs.
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, glyph);
    return image;
}

QImage headPicture(const QColor& fill) {
    QImage image = blankPicture(80, 80);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), fill);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 250, 250));
    p.drawEllipse(QRectF(25, 12, 30, 30));
    // This ellipse runs from y 46 to 96, past the image's lower edge at 80, so only its upper part
    // shows, as shoulders under the head that ends at 42.
    p.drawEllipse(QRectF(12, 46, 56, 50));
    return image;
}

QImage speakerPicture(bool sender, int level) {
    QImage image = blankPicture(40, 40);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Mirrors all that follows: x becomes 40 - x, so the dot centred at 9 lands at 31 and the arcs
    // open to the left. It has to come before the drawing.
    if (sender) p.translate(40, 0), p.scale(-1, 1);
    p.setPen(QPen(QColor(90, 90, 90), 3, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(QColor(90, 90, 90));
    p.drawEllipse(QRectF(6, 17, 6, 6));
    p.setBrush(Qt::NoBrush);
    for (int arc = 1; arc <= level; ++arc) {
        // The radii are 13, 20 and 27 for arcs 1 to 3, all around the dot's centre (9, 20).
        // drawArc counts in sixteenths of a degree, so each arc spans -45 to 45 degrees, facing
        // right. Level 0 leaves the dot alone.
        const double r = 6.0 + arc * 7.0;
        p.drawArc(QRectF(9 - r, 20 - r, 2 * r, 2 * r), -45 * 16, 90 * 16);
    }
    return image;
}

QImage levelPicture(int level) {
    QImage image = blankPicture(120, 110);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(30, 15, 26, 50), 13, 13);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::NoBrush);
    // The lower half of the ellipse; its lowest point, (43, 75), is where the stem below begins.
    p.drawArc(QRectF(24, 35, 38, 40), 180 * 16, 180 * 16);
    p.drawLine(43, 75, 43, 90);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    // The integer division gives one bar at level 1 and five at level 10; level 20 would give
    // nine, and the second test stops at eight. Each bar sits 8 pixels higher and is 4 pixels
    // wider than the one before.
    for (int bar = 0; bar < level * 8 / 20 + 1 && bar < 8; ++bar)
        p.drawRect(QRectF(70, 78 - bar * 8, 10 + bar * 4, 4));
    return image;
}

// The chat screen stretches these at the caps it names (sender: left 5, top 35; receiver: left
// 35, top 35): the stretched column and row run through the bubble's inside, and what lies past
// them (the rounded corners, the tail, the border) is drawn once, so a bubble of any size has one
// border and one fill.
QImage bubblePicture(bool sender) {
    constexpr int kWidth = 48, kHeight = 50, kRadius = 4, kTail = 6;
    QImage image = blankPicture(kWidth, kHeight);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 200, 200), 1));
    p.setBrush(sender ? QColor(160, 230, 100) : QColor(255, 255, 255));
    // The half-pixel offsets put the one-pixel border on whole pixels. The body is 41 wide, from
    // 0.5 to 41.5 for the sender and from 6.5 to 47.5 for the receiver, which leaves 6 for the
    // tail.
    const QRectF body = sender ? QRectF(0.5, 0.5, kWidth - kTail - 1, kHeight - 1)
                               : QRectF(kTail + 0.5, 0.5, kWidth - kTail - 1, kHeight - 1);
    QPainterPath path;
    path.addRoundedRect(body, kRadius, kRadius);
    QPainterPath tail;
    if (sender) {
        // The tail lies between y 12 and 22, above the stretched row at 35, so it keeps its shape
        // in a tall bubble.
        tail.moveTo(body.right(), 12), tail.lineTo(kWidth - 0.5, 17), tail.lineTo(body.right(), 22);
    } else {
        tail.moveTo(body.left(), 12), tail.lineTo(0.5, 17), tail.lineTo(body.left(), 22);
    }
    // Uniting the paths removes the edge they share; drawn one after the other, a border line
    // would separate the tail from the body.
    p.drawPath(path.united(tail));
    return image;
}

QImage drawPicture(const QString& name) {
    const QColor blue(30, 167, 252), grey(150, 150, 150), white(Qt::white);
    if (name == QLatin1String("user") || name == QLatin1String("chatListCellHead"))
        return headPicture(QColor(180, 190, 205));
    // Groups and rooms; the conversation rows tell a private group from a public one.
    if (name == QLatin1String("group") || name == QLatin1String("groupPrivateHeader"))
        return headPicture(QColor(120, 170, 220));
    if (name == QLatin1String("groupPublicHeader"))
        return glyphPicture(QStringLiteral("#"), QColor(120, 170, 220), white, 80);
    if (name == QLatin1String("imageDownloadFail"))
        return glyphPicture(QStringLiteral("✕"), QColor(225, 225, 225), grey, 120);
    if (name == QLatin1String("messageSendFail"))
        return glyphPicture(QStringLiteral("!"), QColor(230, 60, 50), white, 40, true);
    if (name == QLatin1String("messageVideo"))
        return glyphPicture(QStringLiteral("▶"), QColor(0, 0, 0, 120), white, 60, true);
    if (name == QLatin1String("videoPlaceholder")) {
        // A video that came without a thumbnail: a dark frame with film perforations (the play
        // mark goes over it); nothing failed.
        QImage image = blankPicture(160, 120);
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(60, 64, 72));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(110, 116, 128));
        for (int x = 6; x < 160; x += 18) {
            p.drawRect(QRectF(x, 5, 9, 7));
            p.drawRect(QRectF(x, 108, 9, 7));
        }
        return image;
    }
    if (name == QLatin1String("chat_item_file")) {
        // A file message: a page with its corner folded and lines of text.
        QImage image = blankPicture(80, 80);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(120, 130, 145), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(245, 247, 250));
        p.drawPolygon(QPolygonF({{16, 6}, {48, 6}, {64, 22}, {64, 74}, {16, 74}}));
        p.drawPolyline(QPolygonF({{48, 6}, {48, 22}, {64, 22}}));
        p.setPen(QPen(blue, 3, Qt::SolidLine, Qt::RoundCap));
        for (int y = 36; y <= 60; y += 12) p.drawLine(QPointF(24, y), QPointF(56, y));
        return image;
    }
    if (name == QLatin1String("chat_location_preview")) {
        QImage image = blankPicture(120, 95);
        QPainter p(&image);
        p.fillRect(image.rect(), QColor(214, 234, 200));
        p.setPen(QPen(QColor(255, 255, 255), 4));
        p.drawLine(0, 40, 120, 30), p.drawLine(60, 0, 70, 95);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(230, 60, 50));
        p.drawEllipse(QRectF(58, 20, 14, 14));
        return image;
    }
    if (name == QLatin1String("chat_sender_audio_playing_full")) return speakerPicture(true, 3);
    if (name == QLatin1String("chat_receiver_audio_playing_full")) return speakerPicture(false, 3);
    if (name == QLatin1String("chat_sender_bg")) return bubblePicture(true);
    if (name == QLatin1String("chat_receiver_bg")) return bubblePicture(false);
    // The last digit is the number of arcs: a name ending in 003 gives three, one ending in 000
    // just the dot. A last character that is no digit reads as 0.
    if (name.startsWith(QLatin1String("chat_sender_audio_playing_00")))
        return speakerPicture(true, name.right(1).toInt());
    if (name.startsWith(QLatin1String("chat_receiver_audio_playing_00")))
        return speakerPicture(false, name.right(1).toInt());
    if (name == QLatin1String("messageToolbarBg")) {
        QImage image = blankPicture(40, 40);
        image.fill(QColor(245, 245, 247));
        QPainter p(&image);
        p.setPen(QColor(200, 200, 205));
        p.drawLine(0, 0, 40, 0);
        return image;
    }
    if (name == QLatin1String("chatBar_record"))
        return glyphPicture(QStringLiteral("♫"), white, grey, 60, true);
    if (name == QLatin1String("chatBar_keyboard"))
        return glyphPicture(QStringLiteral("⌨"), white, grey, 60, true);
    if (name == QLatin1String("chatBar_face"))
        return glyphPicture(QStringLiteral("☺"), white, grey, 60, true);
    if (name == QLatin1String("chatBar_faceSelected"))
        return glyphPicture(QStringLiteral("☺"), white, blue, 60, true);
    if (name == QLatin1String("chatBar_more"))
        return glyphPicture(QStringLiteral("+"), white, grey, 60, true);
    if (name == QLatin1String("chatBar_moreSelected"))
        return glyphPicture(QStringLiteral("+"), white, blue, 60, true);
    if (name == QLatin1String("chatBar_recordBg"))
        return glyphPicture(QString(), QColor(250, 250, 250), grey, 40);
    if (name == QLatin1String("chatBar_recordSelectedBg"))
        return glyphPicture(QString(), QColor(210, 210, 215), grey, 40);
    if (name == QLatin1String("faceDelete"))
        return glyphPicture(QStringLiteral("⌫"), Qt::transparent, grey, 60);
    if (name == QLatin1String("faceDelete_select"))
        return glyphPicture(QStringLiteral("⌫"), Qt::transparent, blue, 60);
    static const QHash<QString, QString> moreGlyphs{
        {QStringLiteral("photo"), QStringLiteral("▣")},
        {QStringLiteral("location"), QStringLiteral("⚲")},
        {QStringLiteral("camera"), QStringLiteral("◉")},
        {QStringLiteral("audioCall"), QStringLiteral("☎")},
        {QStringLiteral("videoCall"), QStringLiteral("▶")},
    };
    if (name.startsWith(QLatin1String("chatBar_colorMore_"))) {
        // 18 is the length of "chatBar_colorMore_" and 8 that of "Selected", so
        // "chatBar_colorMore_photoSelected" becomes "photo" on the darker plate. An item that is
        // not in the table falls through to the null image.
        QString item = name.mid(18);
        const bool selected = item.endsWith(QLatin1String("Selected"));
        if (selected) item.chop(8);
        if (moreGlyphs.contains(item))
            return glyphPicture(moreGlyphs.value(item), selected ? QColor(220, 220, 225) : white,
                                blue, 100);
    }
    if (name.startsWith(QLatin1String("VoiceSearchFeedback"))) {
        // 19 skips the prefix, so "VoiceSearchFeedback007" gives 7. A tail that is no number reads
        // as 0 and fails the range test.
        const int level = name.mid(19).toInt();
        if (level >= 1 && level <= 20) return levelPicture(level);
    }
    return {};
}

}  // namespace

QImage veskPicture(const QString& name) {
    const QImage picture = veskPictureIfDrawn(name);
    if (picture.isNull() && !name.isEmpty()) return missingPicture("veskPicture", name);
    return picture;
}

QImage veskPictureIfDrawn(const QString& name) {
    if (name.isEmpty()) return {};
    static QMutex guard;
    static QHash<QString, QImage> drawn;  // constant drawings, made once per name
    // The lock is held through loading and drawing, so two threads that ask for the same new name
    // do the work once.
    const QMutexLocker lock(&guard);
    const auto it = drawn.constFind(name);
    if (it != drawn.constEnd()) return *it;
    QString file = name;
    if (file.startsWith(kVeskPicturePrefix)) file = file.mid(kVeskPicturePrefix.size());
    QImage image;
    const QString shipped = platform::Bundle::mainBundle().pathForResource(
        name.startsWith(kVeskPicturePrefix) ? QString() : name, QStringLiteral("png"));
    if (!shipped.isEmpty()) image.load(shipped);
    // A shipped file that fails to load leaves the image null and so falls back to the drawing
    // too.
    if (image.isNull()) image = drawPicture(file);
    // Null results are kept as well, so an unknown name is tried once. The key is the full name,
    // so a picture asked for with and without the prefix has two entries.
    drawn.insert(name, image);
    return image;
}

}  // namespace kx::app
