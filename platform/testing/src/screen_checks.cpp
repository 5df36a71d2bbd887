#include "platform/screen_checks.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "platform/screen_picture.h"
#include "platform/text_layout.h"

namespace platform {

namespace {

// Rounding of text widths and anti-aliased edges: a point more is not a cut.
constexpr int kSlack = 1;

QString shownName(const QWidget* w) {
    const QString name = w->objectName();
    return name.isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                          : QStringLiteral("%1 \"%2\"")
                                .arg(QString::fromLatin1(w->metaObject()->className()), name);
}

bool isScrollViewport(const QWidget* w) {
    const auto* area = w ? qobject_cast<const QAbstractScrollArea*>(w->parentWidget()) : nullptr;
    return area && area->viewport() == w;
}

// The rectangle of `w` (in `root`'s coordinates) that its enclosing widgets let show, up to
// `root` or to the content of the first scrolling view it lies in: what scrolls away is not cut,
// so inside a scrolling view only its content bounds what shows; a table scrolls up and down
// only, so its sides bound it too.
QRect showingRect(const QWidget* w, const QWidget* root) {
    QRect r = w->rect();
    const QWidget* p = w;
    for (; p != root && !p->isWindow(); p = p->parentWidget()) {
        r &= p->rect();
        if (isScrollViewport(p->parentWidget())) {
            const QWidget* viewport = p->parentWidget();
            const auto* area = static_cast<const QAbstractScrollArea*>(viewport->parentWidget());
            const QRect seen(p->mapFrom(viewport, QPoint(0, 0)), viewport->size());
            if (area->inherits("platform::TableView")) {
                r.setLeft(std::max(r.left(), seen.left()));
                r.setRight(std::min(r.right(), seen.right()));
            }
            return QRect(p->mapTo(root, r.topLeft()), r.size());
        }
        r.translate(p->pos());
    }
    return r & p->rect();
}

// Where a text of `size` stands in `box` by `alignment`.
QRect alignedRect(const QRect& box, const QSize& size, Qt::Alignment alignment) {
    return QStyle::alignedRect(Qt::LeftToRight, alignment, size, box);
}

// A one-line text's extent: the widest line and the lines' height.
QSize textSize(const QFontMetrics& metrics, const QString& text) {
    int width = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) width = std::max(width, metrics.horizontalAdvance(line));
    return {width, int(lines.size()) * metrics.height()};
}

QString plainTextOf(const QLabel* label) {
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
    if (!rich) return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

struct ShownText {
    QString text;
    QRect area;   // where the text is drawn, in the widget's coordinates
    QString cut;  // what it lacks in its own widget, empty when it fits there
};

ShownText labelText(const QLabel* label) {
    ShownText shown{plainTextOf(label), {}, {}};
    if (shown.text.trimmed().isEmpty()) return shown;
    const int margin = label->margin();
    const QRect box = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    const QFontMetrics metrics(label->font());
    const bool elides = label->property("elides").toBool();
    // The kit's label lays out only what a window shows of a long text, in lines of its own.
    const bool kitLabel = label->property("mostLines").isValid();
    const int mostLines = label->property("mostLines").toInt();
    const bool long_ = kitLabel && isLongerThanLaidOut(shown.text);
    if (label->wordWrap()) {
        // A label that breaks a word too long for a line is measured as it lays itself out.
        const bool inLines = label->property("wrapsAnywhere").toBool() || mostLines > 0 || long_;
        const QRect needed =
            inLines ? QRect(QPoint(0, 0),
                            // A label held to a number of lines is held to its height too.
                            wrappedTextSize(label->font(), shown.text, box.width(), mostLines,
                                            mostLines > 0 ? box.height() : 0)
                                .toSize())
                    : metrics.boundingRect(box.adjusted(0, 0, 0, 100000),
                                           int(Qt::TextWordWrap) | int(Qt::AlignLeft), shown.text);
        const int height = std::min(needed.height(), box.height());
        shown.area = alignedRect(box, QSize(std::min(needed.width(), box.width()), height),
                                 label->alignment());
        if (needed.height() > box.height() + kSlack)
            shown.cut =
                QStringLiteral("needs %1 high, has %2").arg(needed.height()).arg(box.height());
        // A word longer than the line (a link, a token) runs past the edge whatever the height.
        if (needed.width() > box.width() + kSlack)
            shown.cut =
                QStringLiteral("a word needs %1 wide, has %2").arg(needed.width()).arg(box.width());
        return shown;
    }
    const QSize size = textSize(metrics, long_ ? laidOutText(shown.text) : shown.text);
    if (size.width() > box.width() + kSlack && !elides)
        shown.cut = QStringLiteral("needs %1 wide, has %2").arg(size.width()).arg(box.width());
    if (size.height() > box.height() + metrics.descent() + kSlack && !elides)
        shown.cut = QStringLiteral("needs %1 high, has %2").arg(size.height()).arg(box.height());
    shown.area = alignedRect(box, size.boundedTo(elides ? box.size() : size), label->alignment());
    return shown;
}

// The room a button gives its text: its width less its frame, and less the picture and the
// check mark beside the text.
ShownText buttonText(const QAbstractButton* button) {
    ShownText shown{button->text(), {}, {}};
    // A single '&' marks a shortcut and does not show; a doubled one shows as one.
    shown.text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    shown.text.remove(QLatin1Char('&'));
    shown.text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    if (shown.text.trimmed().isEmpty()) return shown;
    const QFontMetrics metrics(button->font());
    const QSize size = textSize(metrics, shown.text);
    const QStyle* style = button->style();
    int room = button->width();
    int beside = 0;
    if (qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)) {
        beside = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, button) +
                 style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
    } else {
        room -= 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        const auto* tool = qobject_cast<const QToolButton*>(button);
        const bool under = tool && tool->toolButtonStyle() == Qt::ToolButtonTextUnderIcon;
        const bool textOnly = tool && tool->toolButtonStyle() == Qt::ToolButtonTextOnly;
        if (!button->icon().isNull() && !under && !textOnly)
            beside = button->iconSize().width() + 4;
    }
    room -= beside;
    if (size.width() > room + kSlack)
        shown.cut = QStringLiteral("needs %1 wide, has %2").arg(size.width()).arg(room);
    const int textWidth = std::min(size.width(), std::max(0, room));
    shown.area = alignedRect(
        button->rect().adjusted(beside, 0, 0, 0),
        QSize(textWidth, std::min(size.height(), button->height())),
        qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button)
            ? Qt::AlignLeft | Qt::AlignVCenter
            : Qt::AlignCenter);
    return shown;
}

// A one-line field scrolls its text; only its face can be cut. An empty one is named by its
// placeholder, or as empty.
ShownText fieldText(const QLineEdit* field) {
    QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
    if (text.isEmpty()) text = QStringLiteral("(empty field)");
    return {text, field->rect(), {}};
}

// What a widget stacked above a text hides of it, in its parent's coordinates: the whole of a
// button, a field or a label with a picture or a background; the text of a plain label.
QRect coveringRect(const QWidget* sibling) {
    if (qobject_cast<const QAbstractButton*>(sibling) || qobject_cast<const QLineEdit*>(sibling))
        return sibling->geometry();
    if (const auto* label = qobject_cast<const QLabel*>(sibling)) {
        if (label->autoFillBackground() || !label->pixmap(Qt::ReturnByValue).isNull())
            return sibling->geometry();
        // A line's box holds room above and below its glyphs: boxes that only touch do not hide.
        const int room = QFontMetrics(label->font()).descent() + 1;
        return labelText(label).area.translated(sibling->pos()).adjusted(0, room, 0, -room);
    }
    return {};
}

QString coveredBy(const QWidget* w, const QRect& area) {
    const QWidget* parent = w->parentWidget();
    if (!parent) return {};
    const QRect inParent = area.translated(w->pos());
    const QObjectList& siblings = parent->children();
    for (qsizetype i = siblings.indexOf(const_cast<QWidget*>(w)) + 1; i < siblings.size(); ++i) {
        const auto* sibling = qobject_cast<const QWidget*>(siblings.at(i));
        if (!sibling || sibling->isWindow() || !sibling->isVisible()) continue;
        const QRect overlap = coveringRect(sibling) & inParent;
        if (overlap.width() > kSlack && overlap.height() > kSlack) return shownName(sibling);
    }
    return {};
}

// The widgets inside `root` that show and have a size: what the checks look at.
QList<QWidget*> shownInside(QWidget* root) {
    QList<QWidget*> shown;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (!w->isWindow() && w->isVisibleTo(root) && w->width() > 0 && w->height() > 0) shown << w;
    return shown;
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

}  // namespace

QStringList clippedTexts(QWidget* root) {
    QStringList cut;
    if (!root) return cut;
    for (QWidget* w : shownInside(root)) {
        ShownText shown;
        if (const auto* label = qobject_cast<const QLabel*>(w))
            shown = labelText(label);
        else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
            shown = buttonText(button);
        else if (const auto* field = qobject_cast<const QLineEdit*>(w))
            shown = fieldText(field);
        else
            continue;
        if (shown.text.trimmed().isEmpty()) continue;
        QString lack = shown.cut;
        if (lack.isEmpty()) {
            // A button or a field shows its face with its text: a face cut at an edge is cut too.
            const QRect drawn =
                qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w)
                    ? w->rect()
                    : shown.area;
            const QRect area(w->mapTo(root, drawn.topLeft()), drawn.size());
            const QRect showing = showingRect(w, root);
            const QRect outside = area.adjusted(kSlack, kSlack, -kSlack, -kSlack);
            if (!showing.contains(outside))
                lack = QStringLiteral("runs past an edge (drawn at %1, shows %2)")
                           .arg(rectText(area), rectText(showing));
        }
        if (lack.isEmpty()) {
            const QString above = coveredBy(w, shown.area);
            if (!above.isEmpty()) lack = QStringLiteral("lies under %1").arg(above);
        }
        if (!lack.isEmpty())
            cut << QStringLiteral("%1 \"%2\": %3").arg(shownName(w), shown.text, lack);
    }
    return cut;
}

namespace {

// What a user presses, types into or slides: the controls whose whole face must be in reach.
// The scroll bars of a scrolling view go with it.
bool isControl(const QWidget* w) {
    if (qobject_cast<const QScrollBar*>(w)) return false;
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QTextEdit*>(w) || qobject_cast<const QPlainTextEdit*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QAbstractSlider*>(w);
}

bool within(const QRect& outer, const QRect& inner) {
    return outer.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(inner);
}

// Why the face of `w` is not all in reach inside `root`, or nothing when it is. Each enclosing
// widget must hold it; inside a scrolling view its content must, and along a direction the view
// cannot scroll its viewport too, while along a direction it scrolls the control can be brought
// anywhere into the viewport, which must then show in turn.
QString outsideReason(const QWidget* w, const QWidget* root) {
    QRect r = w->rect();
    const QWidget* p = w;
    while (p != root && !p->isWindow()) {
        const QWidget* parent = p->parentWidget();
        if (!parent) break;
        QRect inParent = r.translated(p->pos());
        if (isScrollViewport(parent)) {
            // What the view scrolls to comes into its viewport: along a direction it scrolls,
            // the control is in reach wherever the content puts it.
            const auto* area = static_cast<const QAbstractScrollArea*>(parent->parentWidget());
            const QRect seen = parent->rect();
            if (area->horizontalScrollBar()->maximum() > 0) {
                inParent.setLeft(seen.left());
                inParent.setRight(seen.right());
            }
            if (area->verticalScrollBar()->maximum() > 0) {
                inParent.setTop(seen.top());
                inParent.setBottom(seen.bottom());
            }
        }
        if (!within(parent->rect(), inParent))
            return QStringLiteral("lies at %1 of %2, which is %3x%4")
                .arg(rectText(inParent), shownName(parent))
                .arg(parent->width())
                .arg(parent->height());
        r = inParent;
        p = parent;
    }
    return {};
}

// A control inside another (a field's own buttons, a spin box's editor) goes with it.
bool insideAControl(const QWidget* w, const QWidget* root) {
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (isControl(p)) return true;
    return false;
}

// Where `w` lies in the window of `root`.
QString placeText(const QWidget* w, const QWidget* root) {
    return rectText(QRect(w->mapTo(root, QPoint(0, 0)), w->size()));
}

}  // namespace

QStringList controlsOutside(QWidget* root) {
    QStringList outside;
    if (!root) return outside;
    for (QWidget* w : shownInside(root)) {
        if (!isControl(w) || insideAControl(w, root)) continue;
        const QString reason = outsideReason(w, root);
        if (reason.isEmpty()) continue;
        QString named = shownName(w);
        QString text;
        if (const auto* button = qobject_cast<const QAbstractButton*>(w)) text = button->text();
        if (text.isEmpty()) text = w->toolTip();
        if (text.isEmpty()) text = w->accessibleName();
        if (!text.isEmpty()) named += QStringLiteral(" \"%1\"").arg(text);
        outside << QStringLiteral("%1 (at %2 in the window): %3")
                       .arg(named, placeText(w, root), reason);
    }
    return outside;
}

QStringList viewsOutside(QWidget* root) {
    QStringList outside;
    if (!root) return outside;
    for (QWidget* w : shownInside(root)) {
        if (insideAControl(w, root)) continue;
        const QString reason = outsideReason(w, root);
        if (reason.isEmpty()) continue;
        // The outermost view that runs out names the fault; what it holds goes with it.
        QWidget* parent = w->parentWidget();
        if (parent && parent != root && !outsideReason(parent, root).isEmpty()) continue;
        outside << QStringLiteral("%1 (at %2 in the window): %3")
                       .arg(shownName(w), placeText(w, root), reason);
    }
    return outside;
}

namespace {

// The views `w` lies in, innermost first, up to `root`: where a label without a name is.
QString enclosingNames(const QWidget* w, const QWidget* root) {
    QStringList names;
    for (const QWidget* p = w->parentWidget(); p && p != root && names.size() < 4;
         p = p->parentWidget())
        names << shownName(p);
    return names.join(QStringLiteral(" in "));
}

QString formatName(Qt::TextFormat format) {
    switch (format) {
        case Qt::PlainText:
            return QStringLiteral("plain");
        case Qt::RichText:
            return QStringLiteral("rich text");
        case Qt::AutoText:
            return QStringLiteral("automatic format");
        default:
            return QStringLiteral("markdown");
    }
}

// The place of `w` under `root`: each widget on the way down by its class, its name and its
// rank among the shown children of its parent of the same class and name, top to bottom and
// left to right (a table's rows keep their rank however its reused rows are ordered).
QString placeInTree(const QWidget* w, const QWidget* root) {
    QStringList steps;
    for (const QWidget* p = w; p && p != root; p = p->parentWidget()) {
        const QString cls = QString::fromLatin1(p->metaObject()->className());
        int rank = 0;
        if (const QWidget* parent = p->parentWidget()) {
            const auto before = [](const QWidget* a, const QWidget* b) {
                return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
            };
            for (const QObject* object : parent->children()) {
                const auto* sibling = qobject_cast<const QWidget*>(object);
                if (!sibling || sibling == p || sibling->isHidden()) continue;
                if (sibling->objectName() == p->objectName() &&
                    QLatin1String(sibling->metaObject()->className()) == cls && before(sibling, p))
                    ++rank;
            }
        }
        steps.prepend(p->objectName().isEmpty()
                          ? QStringLiteral("%1[%2]").arg(cls).arg(rank)
                          : QStringLiteral("%1 \"%2\"[%3]").arg(cls, p->objectName()).arg(rank));
    }
    return steps.join(QLatin1Char('/'));
}

// A label that draws no face of its own (no picture, background, border or frame) and whose
// text fits on one line in its box: where its box ends shows nowhere.
bool sizedToItsText(const QWidget* w) {
    const auto* label = qobject_cast<const QLabel*>(w);
    // A label that scales its contents is a picture's place, shown or still coming.
    if (!label || label->autoFillBackground() || label->frameShape() != QFrame::NoFrame ||
        label->hasScaledContents())
        return false;
    if (!label->pixmap(Qt::ReturnByValue).isNull() || label->movie()) return false;
    const QString sheet = label->styleSheet();
    if (sheet.contains(QLatin1String("background")) || sheet.contains(QLatin1String("border")))
        return false;
    const QString text = plainTextOf(label);
    if (text.contains(QLatin1Char('\n'))) return false;
    return label->fontMetrics().horizontalAdvance(text) <= label->contentsRect().width();
}

}  // namespace

QStringList markupTexts(QWidget* root, const QStringList& appMarkup) {
    QStringList taken;
    if (!root) return taken;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* w : widgets) {
        QString why, text;
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            if (label->textFormat() == Qt::PlainText) continue;
            if (!label->objectName().isEmpty() && appMarkup.contains(label->objectName())) continue;
            why = formatName(label->textFormat());
            text = label->text();
        } else if (const auto* edit = qobject_cast<const QTextEdit*>(w)) {
            if (!edit->acceptRichText()) continue;
            why = QStringLiteral("takes rich text");
            text = edit->toPlainText();
        } else {
            continue;
        }
        if (text.size() > 40) text = text.left(40) + QStringLiteral("…");
        const QString where = enclosingNames(w, root);
        taken << QStringLiteral("%1%2: %3 \"%4\"")
                     .arg(shownName(w),
                          where.isEmpty() ? QString() : QStringLiteral(" in ") + where, why, text);
    }
    return taken;
}

RightReach rightReach(QWidget* root) {
    RightReach reach;
    if (!root) return reach;
    reach.width = root->width();
    for (QWidget* w : shownInside(root)) {
        const QRect shows = showingRect(w, root);
        // A single point (an empty picture's place) shows nothing.
        if (shows.isEmpty() || (shows.width() <= 1 && shows.height() <= 1)) continue;
        const QString place = placeInTree(w, root);
        reach.gaps.insert(place, root->width() - 1 - shows.right());
        if (sizedToItsText(w)) reach.sizedToText.insert(place);
    }
    return reach;
}

QStringList viewsShortOfRightEdge(const RightReach& narrower, const RightReach& wider, int near) {
    QStringList shortOf;
    if (wider.width <= narrower.width) return shortOf;
    QStringList places;
    for (auto it = wider.gaps.cbegin(); it != wider.gaps.cend(); ++it) {
        const auto before = narrower.gaps.constFind(it.key());
        // A view past the edge (a page beside the shown one) or far from it is left alone.
        if (before == narrower.gaps.cend() || before.value() < -kSlack || before.value() > near)
            continue;
        if (wider.sizedToText.contains(it.key())) continue;
        if (it.value() > std::max(before.value(), 0) + kSlack) places << it.key();
    }
    std::sort(places.begin(), places.end());
    QStringList reported;
    for (const QString& place : places) {
        // The outermost view that falls short names the fault.
        const bool held = std::any_of(reported.cbegin(), reported.cend(), [&](const QString& r) {
            return place.startsWith(r + QLatin1Char('/'));
        });
        if (held) continue;
        reported << place;
        shortOf << QStringLiteral("%1 ends %2 short of the right edge of %3 (%4 of %5)")
                       .arg(place)
                       .arg(wider.gaps.value(place))
                       .arg(wider.width)
                       .arg(narrower.gaps.value(place))
                       .arg(narrower.width);
    }
    return shortOf;
}

namespace {

double relativeLuminance(QRgb colour) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double contrastRatio(QRgb a, QRgb b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

double renderedTextContrast(QWidget* widget) {
    if (!widget) return 1;
    QWidget* top = widget->window();
    const QImage shot = screenPicture(top).convertToFormat(QImage::Format_RGB32);
    const qreal scale = shot.devicePixelRatio();
    // The inside, without the frame a button draws round its face.
    const QRectF inside(QPointF(widget->mapTo(top, QPoint(0, 0))) + QPointF(3, 3),
                        QSizeF(widget->size()) - QSizeF(6, 6));
    const QRect pixels =
        QRectF(inside.topLeft() * scale, inside.size() * scale).toAlignedRect() & shot.rect();
    if (pixels.isEmpty()) return 1;
    QHash<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x) ++counts[shot.pixel(x, y)];
    QRgb face = 0;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > most) face = it.key(), most = it.value();
    // The text: the colour farthest from the face that a few pixels reach.
    constexpr size_t kInkPixels = 6;
    std::vector<double> ratios;
    ratios.reserve(size_t(pixels.width()) * size_t(pixels.height()));
    for (int y = pixels.top(); y <= pixels.bottom(); ++y)
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ratios.push_back(contrastRatio(face, shot.pixel(x, y)));
    if (ratios.size() < kInkPixels) return 1;
    std::nth_element(ratios.begin(), ratios.begin() + (kInkPixels - 1), ratios.end(),
                     std::greater<>());
    return ratios[kInkPixels - 1];
}

}  // namespace platform
