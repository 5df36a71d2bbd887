/*
 * Lets the user draw shapes over a picture with the mouse and keeps them as undoable steps. A
 * press opens an undo macro and the release closes it, so one undo takes out a whole freehand
 * stroke. Shapes enter and leave drawObjectArray_ through undo commands, and each new one copies
 * its type, colour and width from the delegate's current settings. Painting and export share
 * render, which scales the shapes from view coordinates to the target. finishedDraw only replaces
 * the picture; emptying the shape list is a separate call to resetArrayData.
 */
#include "core/ui/photo_editing_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QUndoCommand>
#include <cmath>

#include "core/app_log.h"

namespace kx::app {

namespace {

// Adding a shape; undoing it takes the shape out again.
class AddShape final : public QUndoCommand {
public:
    // The list is held by reference and the view as a bare pointer; both belong to the editing
    // view whose undo stack owns this command.
    AddShape(QList<std::shared_ptr<KXDrawObject>>& list, std::shared_ptr<KXDrawObject> shape,
             QWidget* view)
        : list_(list), shape_(std::move(shape)), view_(view) {}
    // QUndoStack::push calls this at once, so pushing the command is what adds the shape.
    void redo() override {
        list_.append(shape_);
        view_->update();
    }
    void undo() override {
        // Shared pointers compare by address, so another shape with the same points and colour
        // stays.
        list_.removeAll(shape_);
        view_->update();
    }

private:
    QList<std::shared_ptr<KXDrawObject>>& list_;
    std::shared_ptr<KXDrawObject> shape_;
    QWidget* view_;
};

// Taking a shape out (every occurrence); undoing it puts it back at the end.
class RemoveShape final : public QUndoCommand {
public:
    RemoveShape(QList<std::shared_ptr<KXDrawObject>>& list, std::shared_ptr<KXDrawObject> shape,
                QWidget* view)
        : list_(list), shape_(std::move(shape)), view_(view) {}
    void redo() override {
        list_.removeAll(shape_);
        view_->update();
    }
    void undo() override {
        list_.append(shape_);
        view_->update();
    }

private:
    QList<std::shared_ptr<KXDrawObject>>& list_;
    std::shared_ptr<KXDrawObject> shape_;
    QWidget* view_;
};

void strokeShape(QPainter& painter, const KXDrawObject& shape) {
    // Text is drawn at a fixed point in a fixed font; the shape's own points and width play no
    // part.
    if (shape.drawType == KXDrawObject::text) {
        QFont courier(QStringLiteral("Courier"));
        courier.setPixelSize(36);
        painter.setFont(courier);
        painter.drawText(QPointF(100, 200), drawObjectTextLine());
        return;
    }
    const QPainterPath outline = drawObjectOutline(shape);
    // A type beyond the known shapes that yields no outline draws nothing.
    if (outline.isEmpty() && shape.drawType > KXDrawObject::rectangle) return;
    const QList<float> rgba = KXPhotoEditingView::rgbColor(shape.color);
    QPen pen(QColor::fromRgbF(double(rgba[0]), double(rgba[1]), double(rgba[2]), double(rgba[3])));
    pen.setWidthF(shape.lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A zero-length segment still leaves a round dot of the pen's width.
    if (shape.beginPoint == shape.endPoint &&
        (shape.drawType == KXDrawObject::path || shape.drawType == KXDrawObject::line)) {
        painter.drawPoint(shape.beginPoint);
        return;
    }
    painter.drawPath(outline);
}

}  // namespace

KXPhotoEditingView::KXPhotoEditingView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_AcceptTouchEvents, false);
    longPress_.setSingleShot(true);
    // Half a second without movement counts as a long press; mouseMoveEvent and mouseReleaseEvent
    // stop the timer.
    longPress_.setInterval(500);
    connect(&longPress_, &QTimer::timeout, this, [this] { viewLongPress(); });
}

KXPhotoEditingView::~KXPhotoEditingView() = default;

void KXPhotoEditingView::setImage(const QImage& image) {
    image_ = image;
    update();
}

// The delegate is asked each time, so a change of tool applies from the next shape on. Without
// one, shapes are red freehand strokes 6 wide.
KXDrawObject KXPhotoEditingView::drawObject() const {
    if (delegate_) return delegate_->drawObjectForView(const_cast<KXPhotoEditingView*>(this));
    KXDrawObject fallback;
    fallback.color = Qt::red;
    fallback.drawType = KXDrawObject::path;
    fallback.lineWidth = 6.0;
    return fallback;
}

void KXPhotoEditingView::addObject(std::shared_ptr<KXDrawObject> object) {
    if (!object) return;
    undo_.push(new AddShape(drawObjectArray_, std::move(object), this));
}

void KXPhotoEditingView::removeObject(const std::shared_ptr<KXDrawObject>& object) {
    // Removing a shape that is not listed would leave a step whose undo adds it.
    if (!object || !drawObjectArray_.contains(object)) return;
    undo_.push(new RemoveShape(drawObjectArray_, object, this));
}

void KXPhotoEditingView::undo() {
    // canUndo is false while a macro is open, so a stroke in progress cannot be undone halfway.
    if (undo_.canUndo()) undo_.undo();
}

void KXPhotoEditingView::cancelDrawData() {
    resetArrayData();
    update();
}

void KXPhotoEditingView::finishedDraw() {
    // From here on the shapes are part of the picture's pixels, at the picture's own resolution.
    image_ = editImage();
    update();
}

void KXPhotoEditingView::resetArrayData() {
    drawObjectArray_.clear();
    // The shapes are gone or burnt in: their steps can no longer be undone.
    undo_.clear();
}

// Gives red, green, blue and alpha from 0 to 1, four entries that strokeShape reads by position.
// An invalid colour becomes opaque red, and colours in other models such as HSV are converted
// first.
QList<float> KXPhotoEditingView::rgbColor(const QColor& color) {
    if (!color.isValid()) return {1.f, 0.f, 0.f, 1.f};
    const QColor rgb = color.toRgb();
    return {float(rgb.redF()), float(rgb.greenF()), float(rgb.blueF()), float(rgb.alphaF())};
}

void KXPhotoEditingView::render(QPainter& painter, const QSizeF& target) const {
    painter.setRenderHint(QPainter::Antialiasing);
    if (!image_.isNull()) painter.drawImage(QRectF(QPointF(0, 0), target), image_);
    // A view without area would divide by zero below.
    if (width() <= 0 || height() <= 0) return;
    painter.save();
    painter.scale(target.width() / width(), target.height() / height());
    for (const auto& shape : drawObjectArray_) strokeShape(painter, *shape);
    painter.restore();
}

QImage KXPhotoEditingView::editImage() const {
    const QSize size = image_.isNull() ? this->size() : image_.size();
    if (size.isEmpty()) return image_;
    QImage out(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it is filled first: white stands in for a missing
    // picture, while transparent keeps the alpha of a real one.
    out.fill(image_.isNull() ? Qt::white : Qt::transparent);
    QPainter painter(&out);
    render(painter, QSizeF(size));
    return out;
}

void KXPhotoEditingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (image_.isNull()) painter.fillRect(rect(), Qt::white);
    render(painter, QSizeF(size()));
}

void KXPhotoEditingView::refreshEditStatus() {
    if (delegate_) editStatus_ = delegate_->editStatusForPhotoView(this);
}

// The settings are copied into the shape, so a later change of colour or width does not alter what
// is already drawn.
std::shared_ptr<KXDrawObject> KXPhotoEditingView::newShape(QPointF begin, QPointF end) const {
    const KXDrawObject settings = drawObject();
    auto shape = std::make_shared<KXDrawObject>();
    shape->beginPoint = begin;
    shape->endPoint = end;
    shape->color = settings.color;
    shape->drawType = settings.drawType;
    shape->lineWidth = settings.lineWidth;
    return shape;
}

void KXPhotoEditingView::mousePressEvent(QMouseEvent* event) {
    refreshEditStatus();
    if (!editStatus_) {
        longPress_.start();
        return;
    }
    // A stroke whose release never came is closed first; otherwise the new macro would nest inside
    // it.
    if (sequenceOpen_) undo_.endMacro();
    undo_.beginMacro(QStringLiteral("draw"));
    sequenceOpen_ = true;
    const QPointF at = event->localPos();
    // Shapes other than freehand only remember where they start; the release adds them whole.
    if (drawObject().drawType != KXDrawObject::path) {
        startPoint_ = at;
        return;
    }
    // The first segment is listed while still a dot, so a click without movement leaves a mark.
    currentDrawObject_ = newShape(at, at);
    addObject(currentDrawObject_);
}

// Builds a freehand stroke from joined segments. A press at A lists A-A; moving to B stretches it
// to A-B and prepares B-B unlisted; moving to C makes that B-C and lists it. Any movement also
// ends a long press.
void KXPhotoEditingView::mouseMoveEvent(QMouseEvent* event) {
    longPress_.stop();
    refreshEditStatus();
    if (!editStatus_ || !sequenceOpen_) return;
    if (drawObject().drawType != KXDrawObject::path || !currentDrawObject_) return;
    const QPointF at = event->localPos();
    // The current segment ends here (already listed on press); the next one starts here.
    if (drawObjectArray_.contains(currentDrawObject_)) {
        currentDrawObject_->endPoint = at;
    } else {
        currentDrawObject_->endPoint = at;
        addObject(currentDrawObject_);
    }
    currentDrawObject_ = newShape(at, at);
    update();
}

void KXPhotoEditingView::mouseReleaseEvent(QMouseEvent* event) {
    longPress_.stop();
    refreshEditStatus();
    if (!sequenceOpen_) return;
    if (editStatus_ && drawObject().drawType != KXDrawObject::path)
        addObject(newShape(startPoint_, event->localPos()));
    currentDrawObject_.reset();
    update();
    // Closed after the last shape is added, so that shape belongs to the same undo step. This
    // happens even if editing was switched off during the stroke.
    undo_.endMacro();
    sequenceOpen_ = false;
}

void KXPhotoEditingView::viewLongPress() {
    if (editStatus_ || !delegate_) return;
    qCInfo(kxAppLog) << "保存图片";
    delegate_->saveImageForView(this);
}

}  // namespace kx::app
