#pragma once
// The drawing surface of the annotate screens: free-hand paths, lines, circles, ellipses and
// rectangles stroked over a picture in the settings its delegate supplies, while the delegate
// reports annotate mode. Each press-to-release sequence is one undo step. The picture is shown
// stretched to the view; the annotated picture (editImage) is rendered at the picture's own
// pixel size, the shapes mapped onto it as they lie over the stretched picture, so annotating
// never lowers a photo's resolution.
#include <QImage>
#include <QList>
#include <QTimer>
#include <QUndoStack>
#include <QWidget>
#include <memory>

#include "core/draw_object.h"

namespace kx::app {

class KXPhotoEditingView;

// The owner of a surface: it switches drawing on and supplies the settings.
class KXPhotoEditingViewDelegate {
public:
    virtual ~KXPhotoEditingViewDelegate() = default;
    // True while the owner is in annotate mode.
    virtual bool editStatusForPhotoView(KXPhotoEditingView* view) = 0;
    // The settings of the next shape (colour, code, width).
    virtual KXDrawObject drawObjectForView(KXPhotoEditingView* view) = 0;
    // A long press outside annotate mode.
    virtual void saveImageForView(KXPhotoEditingView* view) = 0;
};

class KXPhotoEditingView : public QWidget {
    Q_OBJECT
public:
    explicit KXPhotoEditingView(QWidget* parent = nullptr);
    ~KXPhotoEditingView() override;

    // Not owned; the owner outlives the view or unsets itself first.
    void setDelegate(KXPhotoEditingViewDelegate* delegate) { delegate_ = delegate; }
    KXPhotoEditingViewDelegate* delegate() const { return delegate_; }

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    // The picture with every shape, at the picture's pixel size (the view's size when there is
    // no picture).
    QImage editImage() const;
    // The delegate's settings; without a delegate the fallback (red, path, 6.0).
    KXDrawObject drawObject() const;
    QList<std::shared_ptr<KXDrawObject>> drawObjectArray() const { return drawObjectArray_; }
    std::shared_ptr<KXDrawObject> currentDrawObject() const { return currentDrawObject_; }
    bool editStatus() const { return editStatus_; }

    // One undoable step each; the list changes and the view repaints.
    void addObject(std::shared_ptr<KXDrawObject> object);
    void removeObject(const std::shared_ptr<KXDrawObject>& object);
    // Undoes the last touch sequence.
    void undo();
    QUndoStack* undoStack() { return &undo_; }
    // Drops every shape; the picture stays.
    void cancelDrawData();
    // Burns the shapes into the picture (the list stays until resetArrayData).
    void finishedDraw();
    // Empties the list without a repaint.
    void resetArrayData();

    // The colour's red, green, blue and alpha as fractions; opaque red for an invalid colour.
    static QList<float> rgbColor(const QColor& color);
    // How long a press must last to count as a long press.
    void setLongPressInterval(int ms) { longPress_.setInterval(ms); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refreshEditStatus();
    std::shared_ptr<KXDrawObject> newShape(QPointF begin, QPointF end) const;
    // Paints the picture into `target` and the shapes scaled from view points onto it.
    void render(QPainter& painter, const QSizeF& target) const;
    void viewLongPress();

    KXPhotoEditingViewDelegate* delegate_ = nullptr;
    QImage image_;
    QList<std::shared_ptr<KXDrawObject>> drawObjectArray_;
    std::shared_ptr<KXDrawObject> currentDrawObject_;
    QPointF startPoint_;
    bool editStatus_ = false;
    bool sequenceOpen_ = false;
    QUndoStack undo_;
    QTimer longPress_;
};

}  // namespace kx::app
