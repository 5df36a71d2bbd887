#pragma once
// A text a peer or a server can set anywhere (a message, a name, a group's subject, an
// announcement, a server's error), written to look like HTML: bold type, a link, a table and an
// inline JPEG (a data address) whose header declares 12,000 x 12,000 pixels. Shown as written it
// is these characters; laid out as rich text it is a link, a table and a picture decoded at the
// size it declares, on the GUI thread (over half a gigabyte). And the check that a screen shows
// such a text as written: some label or text view shows it, every label is plain text (or the
// app's own markup), and no text document under the screen holds a picture, a link or a table.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextTable>
#include <QWidget>
#include <QtEndian>

#include "platform/screen_checks.h"
#include "test_support/app_markup.h"

namespace kx::test {

// A JPEG of one pixel whose frame header declares `width` x `height`.
inline QByteArray jpegDeclaring(quint16 width, quint16 height) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Qt::red);
    pixel.save(&buffer, "JPEG");
    // Segment by segment from the start marker to the frame header (baseline or progressive):
    // its length, precision, then height and width.
    for (int at = 2; at + 9 < jpeg.size();) {
        if (quint8(jpeg[at]) != 0xFF) break;
        const quint8 marker = quint8(jpeg[at + 1]);
        if (marker == 0xC0 || marker == 0xC2) {
            qToBigEndian<quint16>(height, jpeg.data() + at + 5);
            qToBigEndian<quint16>(width, jpeg.data() + at + 7);
            return jpeg;
        }
        at += 2 + qFromBigEndian<quint16>(jpeg.constData() + at + 2);
    }
    ADD_FAILURE() << "no frame header in the encoded pixel";
    return jpeg;
}

// The text: one line under 1,024 characters (what the chat keeps of a friend request's message).
inline QString hostileText() {
    return QStringLiteral(
               "<b>门店通知</b><a href=\"https://example.invalid/x\">点此</a>"
               "<table><tr><td>表</td></tr></table><img src=\"data:image/jpeg;base64,") +
           QString::fromLatin1(jpegDeclaring(12000, 12000).toBase64()) +
           QStringLiteral("\" width=\"12000\">");
}

// What of `document` is laid out as more than text: a picture, a link or a table.
inline QStringList richPartsOf(const QTextDocument& document) {
    QStringList parts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat()) parts << QStringLiteral("a picture");
            if (format.isAnchor()) parts << QStringLiteral("a link");
        }
    for (QTextFrame* frame : document.rootFrame()->childFrames())
        if (qobject_cast<QTextTable*>(frame)) parts << QStringLiteral("a table");
    return parts;
}

// Nothing under `root` is laid out as markup: every label is plain text (or the app's own
// markup), and no text document under it holds a picture, a link or a table.
inline ::testing::AssertionResult laysNothingOutAsMarkup(QWidget* root) {
    if (!root) return ::testing::AssertionFailure() << "no screen";
    const QStringList markup = platform::markupTexts(root, kx_test::appMarkupLabelNames());
    if (!markup.isEmpty())
        return ::testing::AssertionFailure() << "laid out as markup:\n"
                                             << markup.join(QLatin1Char('\n')).toStdString();
    for (QTextDocument* document : root->findChildren<QTextDocument*>()) {
        const QStringList parts = richPartsOf(*document);
        if (!parts.isEmpty())
            return ::testing::AssertionFailure()
                   << "a text document holds " << parts.join(QStringLiteral(", ")).toStdString();
    }
    return ::testing::AssertionSuccess();
}

// `root` shows `text` as written: a label or a text view under it shows it (in whole, or
// elided to its room: `text()` is whole), and nothing under it is laid out as markup.
inline ::testing::AssertionResult showsAsWritten(QWidget* root, const QString& text) {
    if (!root) return ::testing::AssertionFailure() << "no screen";
    bool shown = false;
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text().contains(text)) shown = true;
    for (QTextEdit* edit : root->findChildren<QTextEdit*>())
        if (edit->toPlainText().contains(text)) shown = true;
    if (!shown) return ::testing::AssertionFailure() << "no label or text view shows the text";
    return laysNothingOutAsMarkup(root);
}

}  // namespace kx::test
