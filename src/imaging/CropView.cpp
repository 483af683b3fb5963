#include "imaging/CropView.h"

#include "imaging/ImgProvider.h"
#include "imaging/LayoutModel.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <iostream>

namespace imaging {
namespace {

void printLine(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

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

} // namespace

CropView::CropView(ImgProvider& imageProvider, const QRect& frame, QWidget* parent)
    : QWidget(parent), imageProvider(imageProvider) {
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
}

void CropView::mousePressEvent(QMouseEvent* event) {
    const qint64 activeImageView = layoutModel().activeImageView();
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
    // Crop editing handles the press here; it does not go on to the parent.
    event->accept();
}

void CropView::mouseMoveEvent(QMouseEvent* event) {
    // Crop editing handles drags here when showEdits is true. Drags never go
    // on to the parent.
    event->accept();
}

void CropView::mouseReleaseEvent(QMouseEvent* event) {
    // Crop editing handles the release here when showEdits is true. It never
    // goes on to the parent.
    event->accept();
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
    if (event->type() == QEvent::KeyPress) {
        QWidget::keyPressEvent(event);
    } else {
        QWidget::keyReleaseEvent(event);
    }
}

} // namespace imaging
