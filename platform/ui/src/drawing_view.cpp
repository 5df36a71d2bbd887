/*
 * Lets the mouse and several fingers draw strokes over a picture fitted into the view, with undo.
 * begin, extend and finish carry a stroke in drawing_ under its pointer's id; finish hands it to
 * addStroke, which pushes a command on undo_, and that command's redo writes it into strokes_.
 * Points and widths are kept in picture units, so resizing the view or capturing at another scale
 * keeps the strokes in place on the picture.
 */
#include "platform/drawing_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <QUndoCommand>
#include <algorithm>
#include <cmath>

namespace platform {

// One step: the strokes before and after it.
class StrokeCommand : public QUndoCommand {
public:
    StrokeCommand(DrawingView* view, std::vector<DrawingView::Stroke> before,
                  std::vector<DrawingView::Stroke> after, const QString& text)
        : QUndoCommand(text), view_(view), before_(std::move(before)), after_(std::move(after)) {}
    void undo() override { view_->setStrokes(before_); }
    // Pushing a command on the undo stack calls redo at once, so this also applies the change the
    // first time.
    void redo() override { view_->setStrokes(after_); }

private:
    // Not owned; the view must outlive the command.
    DrawingView* view_;
    std::vector<DrawingView::Stroke> before_;
    std::vector<DrawingView::Stroke> after_;
};

DrawingView::DrawingView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt then does not clear the background, so paintEvent has to fill the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DrawingView::setPicture(const QImage& picture) {
    picture_ = picture;
    update();
}

// Without a picture the view's own size stands in, so picture units equal view pixels.
QSizeF DrawingView::pictureSize() const {
    return picture_.isNull() ? QSizeF(size()) : QSizeF(picture_.size());
}

QRectF DrawingView::pictureFrame() const {
    const QSizeF pic = pictureSize();
    if (pic.isEmpty() || width() <= 0 || height() <= 0) return QRectF(rect());
    // A 2000x1000 picture in a 500x400 view becomes 500x250, with 75 black pixels above and below.
    const QSizeF fitted = pic.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                  fitted);
}

QPointF DrawingView::toPicture(QPointF p) const {
    const QRectF frame = pictureFrame();
    const QSizeF pic = pictureSize();
    if (frame.isEmpty()) return p;
    // For a 2000x1000 picture framed at (0, 75) with size 500x250, view point (250, 200) gives x =
    // 250 * 2000 / 500 = 1000 and y = (200 - 75) * 1000 / 250 = 500.
    return QPointF((p.x() - frame.x()) * pic.width() / frame.width(),
                   (p.y() - frame.y()) * pic.height() / frame.height());
}

void DrawingView::setStrokes(std::vector<Stroke> strokes) {
    strokes_ = std::move(strokes);
    update();
    emit changed();
}

void DrawingView::addStroke(const Stroke& stroke) {
    if (stroke.points.empty()) return;
    auto after = strokes_;
    after.push_back(stroke);
    undo_.push(new StrokeCommand(this, strokes_, std::move(after), tr("Stroke")));
}

void DrawingView::clear() {
    if (strokes_.empty()) return;
    undo_.push(new StrokeCommand(this, strokes_, {}, tr("Clear")));
}

void DrawingView::begin(int id, QPointF viewPoint) {
    Stroke stroke;
    stroke.tool = tool_;
    stroke.colour = colour_;
    const QRectF frame = pictureFrame();
    // lineWidth_ is in view pixels: a width of 4 over a picture 2000 wide shown 500 wide is stored
    // as 16, which paints as 4 again.
    stroke.width =
        frame.width() > 0 ? lineWidth_ * pictureSize().width() / frame.width() : lineWidth_;
    stroke.points.push_back(toPicture(viewPoint));
    drawing_[id] = std::move(stroke);
    update();
}

void DrawingView::extend(int id, QPointF viewPoint) {
    auto it = drawing_.find(id);
    if (it == drawing_.end()) return;
    Stroke& stroke = it->second;
    const QPointF p = toPicture(viewPoint);
    // Shapes keep their first point and the latest one; the pen keeps every point.
    if (stroke.tool != Tool::pen && stroke.points.size() == 2)
        stroke.points.back() = p;
    else
        stroke.points.push_back(p);
    update();
}

void DrawingView::finish(int id) {
    auto it = drawing_.find(id);
    if (it == drawing_.end()) return;
    Stroke stroke = std::move(it->second);
    // The stroke leaves drawing_ first, so slots on changed and the next paint do not meet it
    // twice.
    drawing_.erase(it);
    addStroke(stroke);
}

void DrawingView::paintStrokes(QPainter& painter, const std::vector<Stroke>& strokes) {
    painter.setRenderHint(QPainter::Antialiasing);
    for (const Stroke& s : strokes) {
        painter.setPen(QPen(s.colour, s.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // Needs at least one point in each stroke: begin puts one in and addStroke turns empty
        // strokes away.
        const QPointF a = s.points.front(), b = s.points.back();
        switch (s.tool) {
            case Tool::pen: {
                // A path with no segment would draw nothing, so a single tap is drawn as a dot the
                // width of the pen.
                if (s.points.size() == 1) {
                    painter.drawPoint(a);
                    break;
                }
                QPainterPath path(a);
                for (size_t i = 1; i < s.points.size(); ++i) path.lineTo(s.points[i]);
                painter.drawPath(path);
                break;
            }
            case Tool::line:
                painter.drawLine(a, b);
                break;
            case Tool::rectangle:
                painter.drawRect(QRectF(a, b).normalized());
                break;
            case Tool::ellipse:
                painter.drawEllipse(QRectF(a, b).normalized());
                break;
        }
    }
}

void DrawingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QRectF frame = pictureFrame();
    if (picture_.isNull())
        p.fillRect(frame, Qt::white);
    else
        p.drawImage(frame, picture_);
    const QSizeF pic = pictureSize();
    // From here on painter units are picture units, so stored points and widths need no
    // conversion.
    p.translate(frame.topLeft());
    p.scale(frame.width() / pic.width(), frame.height() / pic.height());
    paintStrokes(p, strokes_);
    std::vector<Stroke> under;
    for (const auto& [id, s] : drawing_) under.push_back(s);
    paintStrokes(p, under);
}

QImage DrawingView::capture(double scale) const {
    // Written so that NaN is refused along with zero and negative scales.
    if (!(scale > 0)) return {};
    const QSizeF pic = pictureSize();
    const QSize out(static_cast<int>(std::lround(pic.width() * scale)),
                    static_cast<int>(std::lround(pic.height() * scale)));
    if (out.isEmpty()) return {};
    QImage image(out, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawn before the scaling, because its target is already in output pixels. Strokes still in
    // drawing_ are left out of the image.
    if (!picture_.isNull()) p.drawImage(QRectF(QPointF(0, 0), QSizeF(out)), picture_);
    p.scale(scale, scale);
    paintStrokes(p, strokes_);
    return image;
}

void DrawingView::mousePressEvent(QMouseEvent* e) {
    // The mouse's key in drawing_ is -1; a move without a left press finds no entry there and does
    // nothing.
    if (e->button() == Qt::LeftButton) begin(-1, e->localPos());
}

void DrawingView::mouseMoveEvent(QMouseEvent* e) {
    extend(-1, e->localPos());
}

void DrawingView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) finish(-1);
}

bool DrawingView::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd: {
            // Several fingers draw several strokes; a stroke ends with its finger.
            for (const QTouchEvent::TouchPoint& tp : static_cast<QTouchEvent*>(e)->touchPoints()) {
                if (tp.state() == Qt::TouchPointPressed)
                    begin(tp.id(), tp.pos());
                else if (tp.state() == Qt::TouchPointMoved)
                    extend(tp.id(), tp.pos());
                else if (tp.state() == Qt::TouchPointReleased)
                    finish(tp.id());
            }
            if (e->type() == QEvent::TouchEnd) {
                // Whatever a lost release left under way ends with the touch.
                while (!drawing_.empty()) finish(drawing_.begin()->first);
            }
            // Accepting TouchBegin is what makes Qt send the updates and the end that follow.
            e->accept();
            return true;
        }
        case QEvent::TouchCancel:
            // Strokes under way are dropped before reaching addStroke, so a cancelled touch leaves
            // nothing to undo.
            drawing_.clear();
            update();
            return true;
        default:
            return QWidget::event(e);
    }
}

}  // namespace platform
