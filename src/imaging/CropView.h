// The base of the image views: holds the image model, the view's number
// `index` and its `showEdits` flag, keeps track of the Command key and
// receives the mouse. The window's image view has editing off, so there a
// mouse-down only prints its trace line and goes on to the parent.
//
// Crop editing (showEdits true). The user draws a crop rectangle over the
// picture with the mouse, moves it (a plain click inside it, then drags) or
// resizes it from a corner (a Command-click in the corner's zone, then
// drags), the aspect ratio kept to the model's cropAspectRatio. The rectangle
// is a CropLayer in the view's layer. At mouse-up its corners, in whole image
// pixels, become the standard adjustments' startPoint and endPoint and the
// adjustments are saved. A rectangle that is empty in image pixels (dragged
// to zero size, or on an image with no pixels) is not stored: it is
// dropped, with a log line, and the crop stored before stays as it was. A
// crop aspect ratio that cannot be kept (height / width not a positive
// number) gives way to 0.5625, with a log line. While a move runs the pointer
// is a closed hand, and an arrow after it: the widget's own cursor, set from
// the main queue just after the handler, each setting replacing the last.
//
// Events. The view's mouse-down, drag and mouse-up are Qt's press, move
// (delivered only while a button is held) and release events of the left
// button; other buttons go on to the parent. "Passing an event to the base
// class" is QWidget's handler, which lets the event go on to the parent
// widget. Modifier changes arrive as key presses and releases of the
// modifier keys. The Command key is Qt's ControlModifier: Qt names the
// Command key so on macOS, and on Linux the Control key takes its place in
// the usual shortcuts.
//
// The view's layer. A view is layer-backed when wantsLayer is set (the live
// view sets it; a plain CropView starts without): its layer is the view's
// own y-up space, over which it paints its crop layer. Without a layer no
// crop layer can be shown ("crop layer is nil !").
//
// Coordinates. Crop geometry is y-up (Layers.h): view points with the origin
// at the view's lower-left corner, image pixels likewise from the image's
// lower-left corner. Qt's widget coordinates are y-down. They meet in two
// places only: locationInView turns a mouse event's position into the y-up
// view point (and drag deltas are differences of such points, so they too
// grow upwards), and paintCropLayer paints with yUpToWidget(height()).
//
// Changes to the crop layer take effect at once, with no animation: the
// rectangle follows the pointer.
//
// Main thread only.
#pragma once

#include "imaging/CropGeometry.h"
#include "imaging/CropLayer.h"

#include <QPointF>
#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>

class QKeyEvent;
class QMouseEvent;
class QPainter;

namespace imaging {

class ImgProvider;

class CropView : public QWidget {
    Q_OBJECT
public:
    // A view over the model with the given frame (in the parent's
    // coordinates). It takes the keyboard focus on a click or by tab, so
    // that modifier changes reach it.
    CropView(ImgProvider& imageProvider, const QRect& frame, QWidget* parent = nullptr);

    ~CropView() override;

    // --- fields, in declaration order -------------------------------------------
    ImgProvider& imageProvider;
    // Compared with the layout model's activeImageView.
    qint64 index = 0;
    // Editing on: the mouse handlers do their work only when true.
    bool showEdits = true;
    // Where a new crop rectangle was begun (view point, y-up).
    std::optional<QPointF> startPoint;
    // The rectangle shown, painted over the view while it exists.
    std::unique_ptr<CropLayer> cropLayer;
    // The current drag moves the rectangle.
    bool isMoving = false;
    // The Command key was down at the last modifier change.
    bool isCommandDown = false;
    // Set at mouse-up: the next isCropping assignment skips its refresh.
    bool isDoingTheCropping = false;
    // The corner a Command-click chose for resizing.
    DragCorner cropResizeCorner = DragCorner::none;

    // Stores the value; then clears isDoingTheCropping when it is set, else
    // brings the crop layer into line with the stored corners.
    bool isCropping() const { return isCropping_; }
    void setIsCropping(bool isCropping);
    // Stores the value; false removes the crop layer.
    bool hasCrop() const { return hasCrop_; }
    void setHasCrop(bool hasCrop);

    // The view has a layer to show a crop layer in. Turning it off removes
    // the crop layer.
    bool wantsLayer() const { return wantsLayer_; }
    void setWantsLayer(bool wantsLayer);

    // --- the crop layer -----------------------------------------------------------
    // Builds the crop layer anew from the stored corners (after removing the
    // old one); none while the model is adjusting or a corner is missing.
    void createCropLayer();
    // Brings the crop layer into line with the stored corners, creating it
    // when absent; removes it while the model is adjusting or a corner is
    // missing.
    void refreshCropLayer();
    // Creates the crop layer when absent and places its top-left corner at
    // (x, y) with the display scale. Without a layer it logs "crop layer is
    // nil !" and changes nothing.
    void placeCropLayer(double x, double y);

    // View points per image pixel: the image's native size fitted into the
    // view's size. Not finite for an image with no pixels.
    double displayScale() const;
    // An image pixel (y-up) in view points, and back; no offset. None stays
    // none.
    std::optional<QPointF> imagePointToView(std::optional<QPointF> point) const;
    std::optional<QPointF> viewPointToImage(std::optional<QPointF> point) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;   // mouse-down
    void mouseMoveEvent(QMouseEvent* event) override;    // drag
    void mouseReleaseEvent(QMouseEvent* event) override; // mouse-up
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // Paints the crop layer.
    void paintEvent(QPaintEvent* event) override;

    // A modifier key went down or up: records the Command key, then passes
    // the event on.
    void flagsChanged(QKeyEvent* event);

    // The y-down to y-up boundary: the event's position as a view point.
    QPointF locationInView(const QMouseEvent* event) const;
    // Paints the crop layer, if any, over what the painter holds.
    void paintCropLayer(QPainter& painter) const;
    // Takes the crop layer out of the view and drops it.
    void removeCropLayer();

private:
    // Crop editing's part of the three mouse handlers; `location` is the
    // pointer in view points.
    void cropMouseDown(QPointF location);
    void cropMouseDragged(QPointF location);
    void cropMouseUp();

    void drawNewRectangle();
    void moveRectangle(QPointF delta);
    void resizeRectangle(QPointF location);
    // Stores the rectangle's corners in whole image pixels and saves; an
    // empty rectangle is dropped instead (false).
    bool storeRectangle();
    // Both crop corners are stored.
    bool hasStoredCorners() const;
    // The stored corners in the view; none when one is missing or the
    // bounds are not finite.
    std::optional<crop::CornerBounds> storedCornerBounds() const;
    // The aspect (height / width) a resize keeps.
    double cropAspect();
    // The window's device pixel ratio, 1 without a window.
    double backingScaleFactor() const;
    // Sets the widget's cursor once the handler has returned.
    void pushCursor(Qt::CursorShape shape);

    bool isCropping_ = false;
    bool hasCrop_ = false;
    bool wantsLayer_ = false;
    // The pointer at the last mouse event of the current drag (view point).
    QPointF lastLocation_;
    // The stored start point before a new rectangle replaced it, to put back
    // when that rectangle is dropped.
    std::optional<std::optional<QPointF>> storedStartBeforeDrawing_;
    // An unusable crop aspect ratio was reported during this drag.
    bool reportedAspect_ = false;
};

} // namespace imaging
