/*
 * Counts the text a widget draws by rendering it onto a paint device that keeps no picture. The
 * device reports the widget's own measures and hands the painter an engine that ignores shapes and
 * pixmaps and adds up text items. Both live for one call, so each count starts at zero.
 */
#include "platform/painted_text.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace platform {

namespace {

// A paint engine that draws nothing and counts the texts it is handed.
class CountingEngine : public QPaintEngine {
public:
    // Claiming all features keeps QPainter from emulating missing ones by other drawing calls,
    // which could carry text past drawTextItem.
    CountingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}
    // Returning false would leave the painter inactive, and nothing would be counted.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawTextItem(const QPointF&, const QTextItem& item) override {
        const qint64 length = item.text().size();
        // Lengths are in UTF-16 units, so an emoji can count as two or more. Pieces of 12 and 5
        // give 17 characters, 2 pieces and a longest of 12.
        counted.characters += length;
        ++counted.pieces;
        counted.longestPiece = std::max(counted.longestPiece, length);
    }
    Type type() const override { return QPaintEngine::User; }

    PaintedText counted;
};

// A device of the widget's size that keeps no pixels.
class CountingDevice : public QPaintDevice {
public:
    explicit CountingDevice(const QWidget& like) : like_(like) {}
    QPaintEngine* paintEngine() const override { return &engine_; }
    const PaintedText& counted() const { return engine_.counted; }

protected:
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return like_.width();
            case PdmHeight:
                return like_.height();
            case PdmWidthMM:
                return like_.widthMM();
            case PdmHeightMM:
                return like_.heightMM();
            case PdmDpiX:
                return like_.logicalDpiX();
            case PdmDpiY:
                return like_.logicalDpiY();
            case PdmPhysicalDpiX:
                return like_.physicalDpiX();
            case PdmPhysicalDpiY:
                return like_.physicalDpiY();
            case PdmDevicePixelRatioScaled:
                // The same ratio of 1 as below, in the fixed-point scale Qt expects for this
                // metric.
                return int(QPaintDevice::devicePixelRatioFScale());
            case PdmDevicePixelRatio:
                return 1;
            case PdmNumColors:
                return INT_MAX;
            case PdmDepth:
            default:
                return 32;
        }
    }

private:
    const QWidget& like_;
    // Mutable because paintEngine() is const yet must return an engine that painting changes.
    mutable CountingEngine engine_;
};

}  // namespace

PaintedText paintedText(QWidget* widget) {
    if (!widget) return {};
    CountingDevice device(*widget);
    // Painting is finished when render returns, so the totals are complete.
    widget->render(&device);
    return device.counted();
}

}  // namespace platform
