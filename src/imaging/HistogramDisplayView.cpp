/*
 * Draws a histogram widget. Construction makes a right-aligned scale label and three curve layers.
 * drawHistogram turns the current counts into closed, smoothed paths off the main thread. A change
 * to any layer repaints the widget, and paintEvent draws the layers through the y-up flip.
 */
#include "imaging/HistogramDisplayView.h"

#include "platform/Dispatch.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <utility>

namespace imaging {
namespace {

QLabel* makeScaleLabel(QWidget* parent) {
    auto* label = new QLabel(QStringLiteral("100%"), parent);
    label->setObjectName(QStringLiteral("scaleLabel"));
    // The system font at 11 points, light; its digits are of equal width in
    // the usual system fonts.
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(11);
    font.setWeight(QFont::Light);
    label->setFont(font);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    return label;
}

ShapeLayer* makeCurveLayer(const QColor& color, QObject* parent) {
    auto* layer = new ShapeLayer(parent);
    layer->strokeColor = color;
    QColor fill = color;
    // The fill is the stroke colour at half opacity.
    fill.setAlphaF(0.5f);
    layer->fillColor = fill;
    layer->masksToBounds = true;
    layer->lineJoin = Qt::RoundJoin;
    return layer;
}

} // namespace

HistogramDisplayView::HistogramDisplayView(HistogramDataPtr histogramData, double scale,
                                           QWidget* parent)
    : QWidget(parent), scaleLabel(makeScaleLabel(this)),
      redLayer(makeCurveLayer(QColor(255, 0, 0), this)),
      greenLayer(makeCurveLayer(QColor(0, 255, 0), this)),
      blueLayer(makeCurveLayer(QColor(0, 0, 255), this)),
      histogramData_(histogramData ? std::move(histogramData) : HistogramData::empty()),
      scale_(scale) {
    for (ShapeLayer* layer : {redLayer, greenLayer, blueLayer}) {
        // A layer's displayNeeded signal repaints the whole widget, so a path set later from the
        // main queue appears with no further call.
        connect(layer, &ShapeLayer::displayNeeded, this, qOverload<>(&QWidget::update));
    }
}

void HistogramDisplayView::setHistogramData(HistogramDataPtr data) {
    // A null pointer is replaced, so histogramData() is never null when drawHistogram reads it.
    histogramData_ = data ? std::move(data) : HistogramData::empty();
}

void HistogramDisplayView::drawHistogram() {
    const HistogramDataPtr data = histogramData_;
    // When there are no counts at all, the paths are cleared at once on the main thread and no job
    // is started.
    if (data->red.empty() && data->green.empty() && data->blue.empty()) {
        for (ShapeLayer* layer : {redLayer, greenLayer, blueLayer}) {
            layer->setPath(std::nullopt);
        }
        return;
    }
    // Everything the curves need, taken now: the job does not reach the view,
    // which may be gone before it runs.
    const double w = width();
    const double h = height();
    const double s = scale();
    // The guarded pointers let each posted assignment see whether its layer was deleted in the
    // meantime.
    const QPointer<ShapeLayer> layers[] = {redLayer, greenLayer, blueLayer};
    platform::dispatch::async(
        [data, w, h, s, red = layers[0], green = layers[1], blue = layers[2]] {
            // One maximum is taken across all three channels, so the curves share a vertical
            // scale. If red peaks at 200 and blue at 50, blue's peak is drawn at a quarter of
            // red's height.
            std::uint64_t max = 0;
            for (const HistogramData::Counts* counts : {&data->red, &data->green, &data->blue}) {
                if (!counts->empty()) {
                    max = std::max(max, *std::max_element(counts->begin(), counts->end()));
                }
            }
            makeCurve(data->red, max, red, w, h, s);
            makeCurve(data->green, max, green, w, h, s);
            makeCurve(data->blue, max, blue, w, h, s);
        });
}

void HistogramDisplayView::makeCurve(const HistogramData::Counts& counts, std::uint64_t max,
                                     QPointer<ShapeLayer> layer, double width, double height,
                                     double scale) {
    QPainterPath path = curvePath(counts, max, width, height, scale);
    platform::dispatch::postMain([layer = std::move(layer), path = std::move(path)]() mutable {
        if (layer) {
            layer->setPath(std::move(path));
        }
    });
}

QPainterPath HistogramDisplayView::curvePath(const HistogramData::Counts& counts, std::uint64_t max,
                                             double width, double height, double scale) {
    const std::size_t n = counts.size();
    std::vector<QPointF> points;
    points.reserve(n);
    for (std::size_t j = 0; j < n; ++j) {
        // Points are spaced width / n apart starting at 0, so the last one falls short of the
        // right edge. With 256 bins over a width of 512, the last point is at x = 510.
        const double x = double(j) / double(n) * width;
        // A maximum of 0 means every count is 0. The guard avoids dividing by zero and keeps every
        // point on the bottom edge.
        const double y = max == 0 ? 0.0 : double(counts[j]) / double(max) * height * scale;
        points.emplace_back(x, y);
    }
    QPainterPath path;
    path.moveTo(0, 0);
    addSmoothCurve(path, points);
    // Runs from the last curve point down to the bottom-right corner and then back to the origin,
    // closing the filled area.
    path.lineTo(width, 0);
    path.lineTo(0, 0);
    path.closeSubpath();
    return path;
}

void HistogramDisplayView::addSmoothCurve(QPainterPath& path, const std::vector<QPointF>& points) {
    const std::size_t n = points.size();
    if (n == 0) {
        return;
    }
    constexpr double half = 1.0 / 6.0; // tension 1/3, halved
    path.moveTo(points[0]);
    if (n == 1) {
        return;
    }
    // The chord from the first point to the third sets the end tangent of the first segment; with
    // only two points, that chord is the segment itself. Example: for (0,0), (1,3), (2,0) the
    // control points are (1/6, 0.5) and (1,3) minus (2,0)/6, about (0.67, 3).
    const QPointF firstChord = n == 2 ? points[1] - points[0] : points[2] - points[0];
    path.cubicTo(points[0] + (points[1] - points[0]) * half, points[1] - firstChord * half,
                 points[1]);
    for (std::size_t i = 2; i < n; ++i) {
        // The last point has no point after it, so its end tangent uses the chord from the
        // previous point to itself.
        const QPointF next = i + 1 < n ? points[i + 1] : points[i];
        path.cubicTo(points[i - 1] + (points[i] - points[i - 2]) * half,
                     points[i] - (next - points[i - 1]) * half, points[i]);
    }
}

void HistogramDisplayView::layout() {
    // Frames in the view's y-up space: the curves fill the view, the label
    // runs along its bottom.
    const QRectF bounds(0, 0, width(), height());
    for (ShapeLayer* layer : {redLayer, greenLayer, blueLayer}) {
        layer->setFrame(bounds);
    }
    const QRectF labelFrame(0, 0, width(), scaleLabel->sizeHint().height());
    // The label frame starts at y = 0 in y-up space, so mapping it through the flip places it
    // along the widget's bottom edge.
    scaleLabel->setGeometry(yUpToWidget(height()).mapRect(labelFrame).toRect());
}

void HistogramDisplayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layout();
}

void HistogramDisplayView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QTransform toWidget = yUpToWidget(height());
    for (const ShapeLayer* layer : {redLayer, greenLayer, blueLayer}) {
        layer->paint(painter, toWidget);
    }
}

} // namespace imaging
