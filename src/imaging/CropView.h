// The base of the image views: holds the image model, the view's number
// `index` and its `showEdits` flag, keeps track of the Command key and
// receives the mouse. With showEdits true the user edits a crop rectangle
// over the picture; the window's image view has editing off, so there a
// mouse-down only prints its trace line and goes on to the parent.
//
// Events. The view's mouse-down, drag and mouse-up are Qt's press, move
// (delivered only while a button is held) and release events; "passing an
// event to the base class" is QWidget's handler, which lets the event go on
// to the parent widget. Modifier changes arrive as key presses and releases
// of the modifier keys. The Command key is Qt's ControlModifier: Qt names
// the Command key so on macOS, and on Linux the Control key takes its place
// in the usual shortcuts.
//
// Main thread only.
#pragma once

#include <QRect>
#include <QWidget>

class QKeyEvent;
class QMouseEvent;

namespace imaging {

class ImgProvider;

class CropView : public QWidget {
    Q_OBJECT
public:
    // A view over the model with the given frame (in the parent's
    // coordinates). It takes the keyboard focus on a click or by tab, so
    // that modifier changes reach it.
    CropView(ImgProvider& imageProvider, const QRect& frame, QWidget* parent = nullptr);

    // --- fields, in declaration order -------------------------------------------
    ImgProvider& imageProvider;
    // Compared with the layout model's activeImageView.
    qint64 index = 0;
    // Editing on: the mouse handlers do their work only when true.
    bool showEdits = true;
    // (Crop editing adds startPoint, cropLayer and isMoving here.)
    // The Command key was down at the last modifier change.
    bool isCommandDown = false;
    // (Crop editing adds isDoingTheCropping, cropResizeCorner, isCropping and
    // hasCrop here.)

protected:
    void mousePressEvent(QMouseEvent* event) override;   // mouse-down
    void mouseMoveEvent(QMouseEvent* event) override;    // drag
    void mouseReleaseEvent(QMouseEvent* event) override; // mouse-up
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

    // A modifier key went down or up: records the Command key, then passes
    // the event on.
    void flagsChanged(QKeyEvent* event);
};

} // namespace imaging
