/*
 * Hosts an image's crop rectangle in a widget. It turns mouse gestures into drawing, moving or
 * resizing a CropLayer, and stores the result as image-pixel start and end points through the
 * provider's adjustments controller. A press picks the mode: with no layer, a new rectangle starts
 * from the press point; a click on the layer moves it; a click with Control held resizes it from
 * the corner zone hit. Drags apply that mode, and the release stores or drops the rectangle and
 * flips the provider's isCropping. setIsCropping rebuilds the layer from the stored corners,
 * except on its first call after a release. All rectangle arithmetic is delegated to the crop
 * namespace.
 */
#include "imaging/CropView.h"

#include "imaging/ImgProvider.h"
#include "imaging/LayoutModel.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QWindow>

#include <cmath>
#include <iostream>

namespace imaging {
namespace {

// Trace output goes to standard output, flushed by endl, apart from the log.
void printLine(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

// These keys change the modifier state, which flagsChanged tracks instead of passing the key on.
bool isModifierKey(int key) {
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
        return true;
    default:
        return false;
    }
}

void log(const QString& message) {
    platform::logging::defaultLog().log(message);
}

// Six fixed decimals keep logged sizes comparable line by line.
QString fixed(double value) {
    return QString::number(value, 'f', 6);
}

bool isFinite(QPointF point) {
    return std::isfinite(point.x()) && std::isfinite(point.y());
}

QPointF rounded(QPointF point) {
    // Halves away from zero.
    return QPointF(std::round(point.x()), std::round(point.y()));
}

} // namespace

CropView::CropView(ImgProvider& imageProvider, const QRect& frame, QWidget* parent)
    : QWidget(parent), imageProvider(imageProvider) {
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
}

CropView::~CropView() = default;

void CropView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const qint64 activeImageView = layoutModel().activeImageView();
    // Only the active image view edits. Otherwise QWidget's default handler ignores the event, so
    // it reaches the parent.
    if (activeImageView != index) {
        printLine(QStringLiteral("mouseDown (%1) switch from %2").arg(index).arg(activeImageView));
        QWidget::mousePressEvent(event);
        return;
    }
    printLine(QStringLiteral("mouseDown (%1) activeView: %2").arg(index).arg(activeImageView));
    if (!showEdits) {
        QWidget::mousePressEvent(event);
        return;
    }
    cropMouseDown(locationInView(event));
    event->accept();
}

void CropView::mouseMoveEvent(QMouseEvent* event) {
    if (!event->buttons().testFlag(Qt::LeftButton)) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    if (showEdits) {
        cropMouseDragged(locationInView(event));
    }
    event->accept(); // drags never go on to the parent
}

void CropView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    if (showEdits) {
        cropMouseUp();
    }
    event->accept(); // never goes on to the parent
}

QPointF CropView::locationInView(const QMouseEvent* event) const {
    // Qt gives y-down widget coordinates; flipping them by the height puts every point in the
    // layer's y-up space.
    return widgetToYUp(event->position(), height());
}

void CropView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCropLayer(painter);
}

void CropView::paintCropLayer(QPainter& painter) const {
    if (cropLayer) {
        cropLayer->paint(painter, yUpToWidget(height()));
    }
}

// --- properties -------------------------------------------------------------------

void CropView::setIsCropping(bool isCropping) {
    // The value is kept even when the refresh below is skipped.
    isCropping_ = isCropping;
    if (isDoingTheCropping) {
        // This call comes right after cropMouseUp, whose layer state is already current, so the
        // rebuild is skipped once.
        isDoingTheCropping = false;
        return;
    }
    refreshCropLayer();
}

void CropView::setHasCrop(bool hasCrop) {
    hasCrop_ = hasCrop;
    // Losing the crop removes the layer at once; only a later refresh or create brings it back.
    if (!hasCrop) {
        removeCropLayer();
    }
}

void CropView::setWantsLayer(bool wantsLayer) {
    wantsLayer_ = wantsLayer;
    if (!wantsLayer) {
        removeCropLayer();
    }
}

// --- the crop layer -----------------------------------------------------------------

double CropView::displayScale() const {
    // Example: a view of 800 x 600 showing a 1600 x 900 image gives min(0.5, 0.667) = 0.5 points
    // per pixel.
    return crop::displayScale(QSizeF(size()), imageProvider.imageNativeSize);
}

std::optional<QPointF> CropView::imagePointToView(std::optional<QPointF> point) const {
    if (!point) {
        return std::nullopt;
    }
    return *point * displayScale();
}

std::optional<QPointF> CropView::viewPointToImage(std::optional<QPointF> point) const {
    if (!point) {
        return std::nullopt;
    }
    // Component by component: a zero scale gives infinities (or not-a-number)
    // for the caller to refuse, where QPointF's division would assert.
    const double scale = displayScale();
    // Example: at scale 0.5, the view point (100, 50) maps to the image point (200, 100).
    return QPointF(point->x() / scale, point->y() / scale);
}

double CropView::backingScaleFactor() const {
    const QWindow* window = this->window()->windowHandle();
    // Before the window is shown it has no native handle, so 1 is used.
    return window ? window->devicePixelRatio() : 1.0;
}

void CropView::removeCropLayer() {
    if (cropLayer) {
        cropLayer.reset();
        update();
    }
}

std::optional<crop::CornerBounds> CropView::storedCornerBounds() const {
    const CropPoints stored = imageProvider.stdAdjustmentsController->cropPoints();
    if (!stored.startPoint || !stored.endPoint) {
        return std::nullopt;
    }
    // Both points are present here. Example: the stored start (400, 300) at scale 0.5 becomes
    // (200, 150), then it is clamped to the view.
    return crop::cornerBounds(*imagePointToView(stored.startPoint),
                              *imagePointToView(stored.endPoint), QSizeF(size()));
}

bool CropView::hasStoredCorners() const {
    const CropPoints stored = imageProvider.stdAdjustmentsController->cropPoints();
    // Checks only that both points are present; storedCornerBounds can still refuse them.
    return stored.startPoint && stored.endPoint;
}

void CropView::createCropLayer() {
    removeCropLayer();
    // While the provider is adjusting, no layer is built.
    if (imageProvider.isAdjusting()) {
        return;
    }
    const std::optional<crop::CornerBounds> bounds = storedCornerBounds();
    if (!bounds) {
        return;
    }
    placeCropLayer(bounds->left, bounds->top);
    // placeCropLayer makes no layer when wantsLayer_ is false, hence the check.
    if (cropLayer) {
        cropLayer->setPath(bounds->path());
    }
}

void CropView::refreshCropLayer() {
    if (imageProvider.isAdjusting() || !hasStoredCorners()) {
        removeCropLayer();
        return;
    }
    if (!cropLayer) {
        createCropLayer();
        return;
    }
    const std::optional<crop::CornerBounds> bounds = storedCornerBounds();
    if (!bounds) {
        return;
    }
    // The scale is updated before setPath, so the label text uses the current display scale.
    cropLayer->contentsScale = backingScaleFactor();
    cropLayer->setPosition(QPointF(bounds->left, bounds->top));
    cropLayer->scale = displayScale();
    cropLayer->setPath(bounds->path());
}

void CropView::placeCropLayer(double x, double y) {
    if (!wantsLayer_) {
        // A false wantsLayer_ blocks creation, and every caller then finds no layer.
        log(QStringLiteral("crop layer is nil !"));
        return;
    }
    if (!cropLayer) {
        cropLayer = std::make_unique<CropLayer>(backingScaleFactor());
        // The dash animation calls setNeedsDisplay on each step; this connection turns that into a
        // widget repaint.
        connect(cropLayer.get(), &ShapeLayer::displayNeeded, this, [this] { update(); });
        update();
    }
    cropLayer->setPosition(QPointF(x, y));
    cropLayer->scale = displayScale();
}

// --- editing ------------------------------------------------------------------------

void CropView::cropMouseDown(QPointF location) {
    // The first drag's delta is measured from the press point.
    lastLocation_ = location;
    // Lets cropAspect log a bad ratio at most once per gesture.
    reportedAspect_ = false;
    if (!cropLayer) {
        cropResizeCorner = DragCorner::none;
        // The press point is kept in view space; drawNewRectangle converts it to image pixels on
        // the first drag.
        startPoint = location;
        return;
    }
    // The view's layer hit-tests its crop layer at the point: only a point
    // inside the view, and inside the rectangle, hits it.
    if (!wantsLayer_ || !QRectF(QPointF(0, 0), QSizeF(size())).contains(location) ||
        cropLayer->hitTest(location) != cropLayer.get()) {
        return;
    }
    // Each hit toggles selection. Resizing requires it, while moving does not check it.
    cropLayer->isSelected = !cropLayer->isSelected;
    cropLayer->applySelectionStyle();
    if (!isCommandDown) {
        isMoving = true;
        return;
    }
    const QPointF q = cropLayer->convertFromSuperlayer(location);
    const QRectF box = cropLayer->pathBoundingBox();
    log(QStringLiteral("crop size: %1, %2").arg(fixed(box.width()), fixed(box.height())));
    // The click measured from the box's lower-left corner.
    const QPointF r(q.x(), q.y() + box.height());
    log(QStringLiteral("resizeLocation: %1, %2").arg(fixed(r.x()), fixed(r.y())));
    cropResizeCorner = cropLayer->cornerAtPoint(r);
    log(QStringLiteral("cropCorner: %1").arg(rawValue(cropResizeCorner)));
}

void CropView::cropMouseDragged(QPointF location) {
    // The delta is taken before lastLocation_ advances, so each step moves only by the pointer's
    // latest motion.
    const QPointF delta = location - lastLocation_;
    lastLocation_ = location;
    if (!cropLayer) {
        // The first drag creates the layer at the press point. Later drags reach resizeRectangle
        // with the corner none set at the press, so the new rectangle grows from its top-left
        // corner.
        drawNewRectangle();
    } else if (isMoving) {
        moveRectangle(delta);
    } else {
        resizeRectangle(location);
    }
}

void CropView::drawNewRectangle() {
    if (!startPoint) {
        return;
    }
    AdjustmentsController& adjustments = *imageProvider.stdAdjustmentsController;
    const QPointF start = *viewPointToImage(startPoint);
    if (isFinite(start)) {
        // The start stored before the gesture is recorded once, so that cropMouseUp can put it
        // back if nothing gets stored.
        if (!storedStartBeforeDrawing_) {
            storedStartBeforeDrawing_ = adjustments.startPoint();
        }
        adjustments.setStartPoint(start);
    } else {
        log(QStringLiteral("crop start has no place in the image (display scale %1): not stored")
                .arg(displayScale()));
    }
    placeCropLayer(startPoint->x(), startPoint->y());
    if (cropLayer) {
        cropLayer->isSelected = true;
        cropLayer->applySelectionStyle();
    }
}

void CropView::moveRectangle(QPointF delta) {
    pushCursor(Qt::ClosedHandCursor);
    // A refused step leaves the rectangle in place, and that motion is lost because lastLocation_
    // has already advanced.
    const std::optional<QPointF> position = crop::movedPosition(
        cropLayer->position(), delta, cropLayer->pathBoundingBox().size(), QSizeF(size()));
    if (position) {
        cropLayer->setPosition(*position);
    }
}

void CropView::resizeRectangle(QPointF location) {
    // Only a selected layer resizes.
    if (!cropLayer->isSelected) {
        return;
    }
    const std::optional<crop::Resize> resize = crop::resizeFromCorner(
        cropResizeCorner, cropLayer->position(), cropLayer->pathBoundingBox().size(), location,
        QSizeF(size()), cropAspect());
    if (!resize) {
        return;
    }
    cropLayer->setPath(CropLayer::rectanglePath(resize->pathCorner.x(), resize->pathCorner.y()));
    if (resize->position) {
        cropLayer->setPosition(*resize->position);
    }
}

double CropView::cropAspect() {
    const std::optional<AspectRatio>& ratio = imageProvider.cropAspectRatio();
    if (!ratio) {
        return crop::defaultAspect;
    }
    // Example: "16 : 9" gives 9 / 16 = 0.5625. A zero width gives an infinity and a zero height
    // gives 0; both fail the check below.
    const double aspect = ratio->height() / ratio->width();
    if (std::isfinite(aspect) && aspect > 0) {
        return aspect;
    }
    if (!reportedAspect_) {
        reportedAspect_ = true;
        log(QStringLiteral("crop aspect ratio \"%1\" (%2 by %3) cannot be kept: using %4")
                .arg(ratio->label())
                .arg(ratio->width())
                .arg(ratio->height())
                .arg(crop::defaultAspect));
    }
    return crop::defaultAspect;
}

void CropView::cropMouseUp() {
    bool stored = false;
    if (cropLayer) {
        if (isMoving) {
            pushCursor(Qt::ArrowCursor);
        }
        // Runs after moving and after resizing alike; it reports whether points were written.
        stored = storeRectangle();
    }
    if (!stored && storedStartBeforeDrawing_) {
        // A new rectangle that was not stored leaves the stored crop as it
        // was before the drag.
        imageProvider.stdAdjustmentsController->setStartPoint(*storedStartBeforeDrawing_);
    }
    if (cropLayer) {
        cropLayer->isSelected = false;
        cropLayer->applySelectionStyle();
    }
    isMoving = false;
    // Set before flipping isCropping, so that the next setIsCropping skips its rebuild.
    isDoingTheCropping = true;
    imageProvider.isCropping = !imageProvider.isCropping();
    // Clears the per-gesture state, so the next press starts afresh.
    startPoint.reset();
    storedStartBeforeDrawing_.reset();
}

bool CropView::storeRectangle() {
    const QPointF position = cropLayer->position();
    const QRectF box = cropLayer->pathBoundingBox();
    const QPointF start = *viewPointToImage(position);
    // position + (w, -h) is the lower-right corner. Example: position (100, 300), box 200 x 100,
    // scale 0.5 gives start (200, 600) and end (600, 400).
    const QPointF end = *viewPointToImage(position + QPointF(box.width(), -box.height()));
    QString problem;
    if (!cropLayer->path()) {
        problem = QStringLiteral("it has no size");
    } else if (!isFinite(start) || !isFinite(end)) {
        problem =
            QStringLiteral("it has no place in the image (display scale %1)").arg(displayScale());
    } else if (rounded(start).x() == rounded(end).x() || rounded(start).y() == rounded(end).y()) {
        problem = QStringLiteral("it is empty in image pixels");
    }
    if (!problem.isEmpty()) {
        log(QStringLiteral("crop rectangle dropped, %1: nothing stored").arg(problem));
        // Returning false lets cropMouseUp restore the start point stored before a new rectangle.
        removeCropLayer();
        return false;
    }
    AdjustmentsController& adjustments = *imageProvider.stdAdjustmentsController;
    adjustments.setStartPoint(rounded(start));
    adjustments.setEndPoint(rounded(end));
    // Saved only after both corners are written, so one adjustment holds the whole rectangle.
    adjustments.saveAdjustment();
    return true;
}

void CropView::pushCursor(Qt::CursorShape shape) {
    // The widget holds one cursor: each push replaces the one before, so
    // pushes never pile up.
    platform::dispatch::postMain([view = QPointer<CropView>(this), shape] {
        if (view) {
            view->setCursor(shape);
        }
    });
}

void CropView::keyPressEvent(QKeyEvent* event) {
    if (isModifierKey(event->key())) {
        flagsChanged(event);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CropView::keyReleaseEvent(QKeyEvent* event) {
    if (isModifierKey(event->key())) {
        flagsChanged(event);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void CropView::flagsChanged(QKeyEvent* event) {
    bool commandDown = event->modifiers().testFlag(Qt::ControlModifier);
    if (event->key() == Qt::Key_Control) {
        // Window systems differ on whether the key's own event carries its
        // modifier; the press and the release themselves settle it.
        commandDown = event->type() == QEvent::KeyPress;
    }
    isCommandDown = commandDown;
    // The key also goes on to QWidget's default handling once the state is recorded.
    if (event->type() == QEvent::KeyPress) {
        QWidget::keyPressEvent(event);
    } else {
        QWidget::keyReleaseEvent(event);
    }
}

} // namespace imaging
