// A colour histogram as three filled, smoothed curves (red, green, blue) with
// a "100%" scale label at the bottom right.
//
// Each curve is a shape layer (Layers.h) filling the view; its path is built
// in the view's y-up space (origin at the lower-left corner, counts growing
// upwards) and the view paints the layers flipped into widget coordinates.
//
// Threads. drawHistogram runs on the main thread; the curves are built on the
// global queue from the data, scale and size of that moment (the data is
// immutable and shared), and only the final path assignment of each layer
// comes back to the main queue. Several redraws may be in flight; the
// last to reach the main queue sets each layer's path.
#pragma once

#include "imaging/HistogramData.h"
#include "imaging/Layers.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <vector>

class QLabel;

namespace imaging {

class HistogramDisplayView : public QWidget {
    Q_OBJECT

public:
    // `scale` is the vertical scale factor of the curves.
    explicit HistogramDisplayView(HistogramDataPtr histogramData, double scale = 1.0,
                                  QWidget* parent = nullptr);

    // The counts to draw (shown at the next drawHistogram); never null (null
    // reads as the shared empty data).
    HistogramDataPtr histogramData() const { return histogramData_; }
    void setHistogramData(HistogramDataPtr data);
    double scale() const { return scale_; }
    void setScale(double scale) { scale_ = scale; }

    QLabel* const scaleLabel;
    ShapeLayer* const redLayer;
    ShapeLayer* const greenLayer;
    ShapeLayer* const blueLayer;

    // Redraws the three curves from histogramData: with three empty arrays
    // it removes all three paths at once; otherwise it builds the curves for
    // the view's present size on the global queue.
    void drawHistogram();
    // Builds one curve for a width, height and scale (the view's, taken when
    // the drawing was asked for) and gives it to the layer on the main queue,
    // if the layer still exists then. Any thread.
    static void makeCurve(const HistogramData::Counts& counts, std::uint64_t max,
                          QPointer<ShapeLayer> layer, double width, double height, double scale);

    // The curve's path: an empty subpath at (0, 0), then the smooth curve
    // through the points (j / n * width, c_j / max * height * scale),
    // closed along the bottom by lines to (width, 0) and (0, 0). Counts that
    // are all 0 (max 0) lie on the bottom.
    static QPainterPath curvePath(const HistogramData::Counts& counts, std::uint64_t max,
                                  double width, double height, double scale);
    // Appends the smooth curve through the points to the path: a move to the
    // first, then one cubic segment per further point (uniform Catmull-Rom
    // with tension 1/3, control points a sixth of the neighbours' chord from
    // each end).
    static void addSmoothCurve(QPainterPath& path, const std::vector<QPointF>& points);

    // Sets the layers' and label's frames from the view's size.
    void layout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    HistogramDataPtr histogramData_;
    double scale_;
};

} // namespace imaging
