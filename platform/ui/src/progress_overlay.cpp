/*
 * Draws a box with a figure, a text or both over a host widget, as a spinner, progress ring,
 * result mark or short hint. An overlay is a child of its host, found again by its object name, so
 * no separate record is kept; show replaces the current one, except that an identical error stays.
 * An event filter makes the overlay follow the host's size and lets it go when the widget it is
 * tied to hides. Timer, owner and caller all end it through goAway, which hides it at once and
 * deletes it later.
 */
#include "platform/progress_overlay.h"

#include <QEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numbers>

#include "platform/text_layout.h"

namespace platform {

namespace {
// Marks an overlay as its host's current one: current looks for this name and goAway clears it.
const char* const overlayName = "kxProgressOverlay";
constexpr int boxMinWidth = 110;
constexpr int boxPadding = 16;
constexpr int markSize = 36;
}  // namespace

// One shared instance, handed out by reference. A change applies to timers started afterwards, not
// to those already running.
OverlayTiming& overlayTiming() {
    static OverlayTiming timing;
    return timing;
}

ProgressOverlay::ProgressOverlay(QWidget* host, Mode mode, Backdrop backdrop)
    : QWidget(host), mode_(mode), backdrop_(backdrop) {
    setObjectName(QLatin1String(overlayName));
    // Without a backdrop the mouse reaches the host beneath; with one, the overlay takes the
    // events itself.
    setAttribute(Qt::WA_TransparentForMouseEvents, backdrop == Backdrop::None);
    setGeometry(host->rect());
    // The overlay is in no layout, so it learns of the host's new size through this filter.
    host->installEventFilter(this);
    spinner_.setInterval(80);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        // Twelve steps of 80 ms make a turn in 960 ms.
        spin_ = (spin_ + 1) % 12;
        update();
    });
    autoDismiss_.setSingleShot(true);
    connect(&autoDismiss_, &QTimer::timeout, this, &ProgressOverlay::goAway);
    if (mode == Mode::Spinner) spinner_.start();
}

// Deletion waits for the event loop, because this may run inside the overlay's own event filter or
// timer. Being called again before then does no harm, as a second deleteLater has no further
// effect.
void ProgressOverlay::goAway() {
    hide();
    setObjectName(QString());  // no longer the host's current overlay
    deleteLater();
}

// Makes the overlay go when the owner hides or is destroyed. The parent needs neither a new filter
// nor the connection: the constructor installed the filter, and the overlay dies with its parent.
void ProgressOverlay::tieTo(QWidget* owner) {
    if (!owner || owner == owner_) return;
    // The parent's filter must stay, since resizing depends on it.
    if (owner_ && owner_ != parent()) owner_->removeEventFilter(this);
    owner_ = owner;
    if (owner != parent()) {
        owner->installEventFilter(this);
        connect(owner, &QObject::destroyed, this, &ProgressOverlay::goAway);
    }
    // An owner already out of sight will send no Hide event, so the overlay goes now.
    if (!owner->isVisible()) goAway();
}

ProgressOverlay* ProgressOverlay::current(QWidget* host) {
    if (!host) return nullptr;
    // Not hidden itself, whether or not its host shows now: the overlay of a screen covered by
    // another (or not shown yet) is still the one that screen takes away.
    for (QObject* child : host->children()) {
        auto* overlay = qobject_cast<ProgressOverlay*>(child);
        if (overlay && overlay->objectName() == QLatin1String(overlayName) && !overlay->isHidden())
            return overlay;
    }
    return nullptr;
}

// Mode, backdrop and text must all match; an error with another text replaces the one showing.
bool ProgressOverlay::showsError(QWidget* host, const QString& text, Backdrop backdrop) {
    const ProgressOverlay* showing = current(host);
    return showing && showing->mode_ == Mode::Error && showing->backdrop_ == backdrop &&
           showing->text_ == text;
}

void ProgressOverlay::dismiss(QWidget* host) {
    if (ProgressOverlay* overlay = current(host)) overlay->goAway();
}

// The new overlay belongs to the host. The result is null without a host, or when a mark is asked
// for on a host that is not visible. A repeated error gets the overlay already up, whose timer is
// not restarted, so repeats do not prolong it.
ProgressOverlay* ProgressOverlay::show(QWidget* host, Mode mode, const QString& text,
                                       Backdrop backdrop, double fraction) {
    if (!host) return nullptr;
    // The failure the host tells already is told once: requests that failed together (a
    // refused certificate meets every request of a screen) do not tell it over and over.
    if (mode == Mode::Error && showsError(host, text, backdrop)) return current(host);
    dismiss(host);
    auto* overlay = new ProgressOverlay(host, mode, backdrop);
    overlay->text_ = text;
    overlay->fraction_ = std::clamp(fraction, 0.0, 1.0);
    // Qualified because the static show of this class hides the inherited one.
    overlay->QWidget::show();
    overlay->raise();
    // The three marks go by themselves after a delay or with the host. The other modes get no
    // timer here and stay until the caller ends them.
    if (mode == Mode::Success || mode == Mode::Error || mode == Mode::Info) {
        overlay->dismissAfter(overlayTiming().mark);
        overlay->tieTo(host);
        // tieTo has put the overlay away if the host is not visible. It can still be asked here,
        // as its deletion is only posted, but the caller must not get it.
        if (!overlay->isVisible()) return nullptr;
    }
    return overlay;
}

void ProgressOverlay::setText(const QString& text) {
    text_ = text;
    update();
}

void ProgressOverlay::setFraction(double fraction) {
    fraction_ = std::clamp(fraction, 0.0, 1.0);
    update();
}

void ProgressOverlay::setVerticalOffset(int points) {
    verticalOffset_ = points;
    update();
}

// The font size, wrap width and flags must stay the same as in paintEvent, or the text drawn will
// not fit the box. A spinner without text is 36 + 10 + 2 * 16 = 78 high.
QRect ProgressOverlay::boxRect() const {
    QFont font = this->font();
    font.setPixelSize(14);
    const QRect textRect = QFontMetrics(font).boundingRect(
        QRect(0, 0, width() - 80, 1000), Qt::AlignCenter | Qt::TextWordWrap, laidOutText(text_));
    const bool hasFigure = mode_ != Mode::Text;
    const int w = std::max(boxMinWidth, textRect.width() + 2 * boxPadding);
    const int h = (hasFigure ? markSize + 10 : 0) + (text_.isEmpty() ? 0 : textRect.height()) +
                  2 * boxPadding;
    QRect box(0, 0, w, h);
    box.moveCenter(rect().center() + QPoint(0, verticalOffset_));
    // Kept inside the host.
    if (box.bottom() > rect().bottom()) box.moveBottom(rect().bottom());
    // Tested after the bottom, so that a box taller than the host keeps its top in view.
    if (box.top() < rect().top()) box.moveTop(rect().top());
    return box;
}

// Starting a running timer starts it afresh, so the last delay given counts.
void ProgressOverlay::dismissAfter(std::chrono::milliseconds delay) {
    autoDismiss_.start(static_cast<int>(delay.count()));
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(static_cast<QWidget*>(watched)->rect());
    // A toast goes with its screen: covered, popped or left, it does not come back with it.
    if (watched == owner_ && event->type() == QEvent::Hide) goAway();
    // The events are only observed; the watched widget still receives them.
    return false;
}

void ProgressOverlay::mousePressEvent(QMouseEvent* event) {
    // A blocking overlay swallows every touch on its host.
    event->accept();
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    switch (backdrop_) {
        case Backdrop::Dark:
            p.fillRect(rect(), QColor(0, 0, 0, 90));
            break;
        case Backdrop::Gradient: {
            // Clear at the centre and darker outwards: a 300 x 600 host gets a radius of 400, so
            // its corners, about 335 away, reach an alpha of about 126 out of 150.
            QRadialGradient glow(rect().center(), std::max(width(), height()) / 1.5);
            glow.setColorAt(0, QColor(0, 0, 0, 0));
            glow.setColorAt(1, QColor(0, 0, 0, 150));
            p.fillRect(rect(), glow);
            break;
        }
        default:
            break;
    }
    // The box: a mark or a spinner or a progress ring above the text.
    const bool hasFigure = mode_ != Mode::Text;
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    // A hint may tell a server's or a peer's words: what a box can show of them is laid out.
    const QString shown = laidOutText(text_);
    const QRect textRect = p.fontMetrics().boundingRect(QRect(0, 0, width() - 80, 1000),
                                                        Qt::AlignCenter | Qt::TextWordWrap, shown);
    const QRect box = boxRect();
    QPainterPath rounded;
    rounded.addRoundedRect(box, 8, 8);
    p.fillPath(rounded, QColor(0, 0, 0, 200));
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    const QRect figure(box.center().x() - markSize / 2, box.top() + boxPadding, markSize, markSize);
    switch (mode_) {
        case Mode::Spinner:
            for (int i = 0; i < 12; ++i) {
                QColor c(Qt::white);
                c.setAlpha(255 - ((i + 12 - spin_) % 12) * 18);
                p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
                const double a = i * 30.0 * std::numbers::pi / 180.0;
                const QPointF centre = QRectF(figure).center();
                p.drawLine(centre + QPointF(std::cos(a), std::sin(a)) * 9,
                           centre + QPointF(std::cos(a), std::sin(a)) * 16);
            }
            break;
        case Mode::Progress:
            p.setPen(QPen(QColor(255, 255, 255, 80), 3));
            p.drawEllipse(figure.adjusted(2, 2, -2, -2));
            p.setPen(QPen(Qt::white, 3));
            // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock. The
            // start is therefore the top and the minus sign runs clockwise: 0.25 gives -1440, a
            // quarter turn.
            p.drawArc(figure.adjusted(2, 2, -2, -2), 90 * 16,
                      -static_cast<int>(fraction_ * 360 * 16));
            break;
        case Mode::Success:
            p.drawPolyline(QPolygonF({QPointF(figure.left() + 6, figure.center().y()),
                                      QPointF(figure.center().x() - 2, figure.bottom() - 8),
                                      QPointF(figure.right() - 4, figure.top() + 8)}));
            break;
        case Mode::Error:
            p.drawLine(figure.topLeft() + QPoint(8, 8), figure.bottomRight() - QPoint(8, 8));
            p.drawLine(figure.topRight() + QPoint(-8, 8), figure.bottomLeft() + QPoint(8, -8));
            break;
        case Mode::Info:
            p.drawEllipse(figure.adjusted(2, 2, -2, -2));
            p.drawLine(figure.center() + QPoint(0, -2), figure.center() + QPoint(0, 9));
            p.drawPoint(figure.center() + QPoint(0, -9));
            break;
        case Mode::Text:
            break;
    }
    if (!text_.isEmpty()) {
        p.setPen(Qt::white);
        // The gap of 10 below the figure is the one boxRect adds to markSize.
        const int top = hasFigure ? figure.bottom() + 10 : box.top() + boxPadding;
        p.drawText(
            QRect(box.left() + boxPadding, top, box.width() - 2 * boxPadding, textRect.height()),
            Qt::AlignCenter | Qt::TextWordWrap, shown);
    }
}

// An overlay of another mode or backdrop is replaced; one that is kept also keeps its vertical
// offset.
ProgressOverlay* showProgress(QWidget* host, const QString& text, double fraction,
                              ProgressOverlay::Backdrop backdrop) {
    // Moving the fraction of the overlay already up keeps it, as the phone's does.
    if (ProgressOverlay* up = ProgressOverlay::current(host);
        up && up->mode() == ProgressOverlay::Mode::Progress && up->backdrop() == backdrop) {
        up->setText(text);
        up->setFraction(fraction);
        return up;
    }
    return ProgressOverlay::show(host, ProgressOverlay::Mode::Progress, text, backdrop, fraction);
}

ProgressOverlay* showSpinner(QWidget* host, const QString& text,
                             ProgressOverlay::Backdrop backdrop) {
    return ProgressOverlay::show(host, ProgressOverlay::Mode::Spinner, text, backdrop);
}

// Null when the host is not visible, so the result needs a test before use.
ProgressOverlay* showSuccess(QWidget* host, const QString& text,
                             ProgressOverlay::Backdrop backdrop) {
    return ProgressOverlay::show(host, ProgressOverlay::Mode::Success, text, backdrop);
}

// May return the overlay already up, if it tells the same error.
ProgressOverlay* showError(QWidget* host, const QString& text, ProgressOverlay::Backdrop backdrop) {
    return ProgressOverlay::show(host, ProgressOverlay::Mode::Error, text, backdrop);
}

ProgressOverlay* showInfo(QWidget* host, const QString& text, ProgressOverlay::Backdrop backdrop) {
    return ProgressOverlay::show(host, ProgressOverlay::Mode::Info, text, backdrop);
}

// The hint is centred on the whole window but tied to the owner, so it goes when that widget hides
// even though the window stays. Since the owner is visible, tieTo does not end the hint at once.
// It takes the place of the window's current overlay, whatever its mode.
ProgressOverlay* showHint(QWidget* owner, const QString& text) {
    if (!owner || !owner->isVisible()) return nullptr;
    ProgressOverlay* overlay =
        ProgressOverlay::show(owner->window(), ProgressOverlay::Mode::Text, text);
    overlay->dismissAfter(overlayTiming().hint);
    overlay->tieTo(owner);
    return overlay;
}

}  // namespace platform
