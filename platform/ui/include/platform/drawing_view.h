#pragma once
// A drawing surface over a picture: strokes and shapes drawn with the mouse or with fingers
// (each touch point its own stroke), kept in the picture's own pixels so that the capture has the
// picture's size whatever the view's; every stroke is one undoable step, and steps made between
// `beginGroup` and `endGroup` undo together.
#include <QColor>
#include <QImage>
#include <QPointF>
#include <QUndoStack>
#include <QWidget>
#include <map>
#include <vector>

namespace platform {

class DrawingView : public QWidget {
    Q_OBJECT
public:
    enum class Tool { pen, line, rectangle, ellipse };

    struct Stroke {
        Tool tool = Tool::pen;
        QColor colour = Qt::red;
        double width = 4.0;           // in the picture's pixels
        std::vector<QPointF> points;  // in the picture's pixels
    };

    explicit DrawingView(QWidget* parent = nullptr);

    // The picture drawn on, shown scaled to fit the view; a null picture makes a white sheet of
    // the view's size.
    void setPicture(const QImage& picture);
    QImage picture() const { return picture_; }
    void setTool(Tool tool) { tool_ = tool; }
    void setColour(const QColor& colour) { colour_ = colour; }
    // In the view's points; kept in the picture's pixels.
    void setLineWidth(double points) { lineWidth_ = points; }

    // Adds a finished stroke (picture pixels) as one undoable step.
    void addStroke(const Stroke& stroke);
    // Removes every stroke, as one undoable step.
    void clear();
    const std::vector<Stroke>& strokes() const { return strokes_; }
    int strokeCount() const { return static_cast<int>(strokes_.size()); }

    QUndoStack* undoStack() { return &undo_; }
    void undo() { undo_.undo(); }
    void redo() { undo_.redo(); }
    void beginGroup(const QString& name = QString()) { undo_.beginMacro(name); }
    void endGroup() { undo_.endMacro(); }

    // The picture with the strokes, at the picture's size times `scale`.
    QImage capture(double scale = 1.0) const;
    // Where the picture lies in the view, and the mapping of view points to picture pixels.
    QRectF pictureFrame() const;
    QPointF toPicture(QPointF viewPoint) const;

signals:
    void changed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class StrokeCommand;
    void begin(int id, QPointF viewPoint);
    void extend(int id, QPointF viewPoint);
    void finish(int id);
    void setStrokes(std::vector<Stroke> strokes);
    QSizeF pictureSize() const;
    static void paintStrokes(QPainter& painter, const std::vector<Stroke>& strokes);

    QImage picture_;
    Tool tool_ = Tool::pen;
    QColor colour_ = Qt::red;
    double lineWidth_ = 3.0;
    std::vector<Stroke> strokes_;
    std::map<int, Stroke> drawing_;  // strokes under way, by touch point (-1: the mouse)
    QUndoStack undo_;
};

}  // namespace platform
