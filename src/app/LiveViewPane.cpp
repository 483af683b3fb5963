/*
 * Positions its three children by hand instead of with a layout: the image area scaled to its
 * ratio, with the read-out and the controls stacked under it, and the whole block centred
 * vertically. Placement is redone on resize, and whenever the connection or the live-view image
 * changes, since these alter the ratio or the height below the image.
 */
#include "app/LiveViewPane.h"

#include "app/Bindings.h"
#include "app/ExposureReadout.h"
#include "app/LiveImageArea.h"
#include "app/LiveViewControls.h"
#include "camera/Camera.h"

namespace app {

LiveViewPane::LiveViewPane(camera::Camera& camera, QWidget* parent)
    : QWidget(parent), camera_(camera), area_(new LiveImageArea(camera, this)),
      readout_(new ExposureReadout(camera, this)), controls_(new LiveViewControls(camera, this)) {
    setObjectName(QStringLiteral("liveViewPane"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    follow(
        this,
        [this] {
            readout_->setVisible(camera_.isConnected());
            controls_->setVisible(camera_.isConnected());
            placeChildren();
        },
        camera.isConnected, camera.liveViewImage);
}

QSize LiveViewPane::sizeHint() const {
    return QSize(LiveImageArea::maximumImageSize.width(),
                 LiveImageArea::maximumImageSize.height() + belowImageHeight());
}

QSize LiveViewPane::minimumSizeHint() const {
    const int width =
        std::max(readout_->minimumSizeHint().width(), controls_->minimumSizeHint().width());
    return QSize(width, belowImageHeight());
}

void LiveViewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

int LiveViewPane::belowImageHeight() const {
    // While connected, the read-out and the controls, shown or about to be.
    if (!camera_.isConnected()) {
        return 0;
    }
    return readout_->sizeHint().height() + controls_->sizeHint().height();
}

void LiveViewPane::placeChildren() {
    const int below = belowImageHeight();
    // The area keeps its ratio inside the space left above the controls.
    const QSize offered =
        QSize(width(), std::max(0, height() - below)).boundedTo(LiveImageArea::maximumImageSize);
    // For example, a 512:340 ratio offered 1024 by 500 scales to about 753 by 500.
    const QSize area = area_->aspectRatio().scaled(offered, Qt::KeepAspectRatio).toSize();
    // Half of the unused height goes above the block: 800 high, with a 500-high area and 100
    // below, gives a top of 100.
    const int top = (height() - area.height() - below) / 2;
    area_->setGeometry((width() - area.width()) / 2, top, area.width(), area.height());
    int y = top + area.height();
    if (camera_.isConnected()) {
        const int readoutHeight = readout_->sizeHint().height();
        readout_->setGeometry(0, y, width(), readoutHeight);
        y += readoutHeight;
        controls_->setGeometry(0, y, width(), controls_->sizeHint().height());
    }
}

} // namespace app
