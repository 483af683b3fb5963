/*
 * Hosts one MetalLayerView in a margin-free, spacing-free vertical layout filling this widget, and
 * connects every published property of the model to updateNSView, so that each change marks the
 * hosted layer as needing display.
 */
#include "imaging/LayerView.h"

#include "imaging/ImageProvider.h"
#include "imaging/MetalLayerView.h"

#include <QVBoxLayout>

namespace imaging {

LayerView::LayerView(ImageProvider& imageProvider, bool showEdits, qint64 index, QWidget* parent)
    : QWidget(parent), imageProvider(imageProvider), showEdits(showEdits), index(index) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    view_ = makeNSView();
    layout->addWidget(view_);
    for (const platform::PublishedSignal* property : imageProvider.publishedProperties()) {
        // The connection takes this widget as its context, so Qt drops it when the widget is
        // destroyed.
        connect(property, &platform::PublishedSignal::changed, this, [this] { updateNSView(); });
    }
}

MetalLayerView* LayerView::makeNSView() {
    auto* view = new MetalLayerView(imageProvider, showEdits, index, this);
    view->setObjectName(QStringLiteral("metalLayerView"));
    return view;
}

void LayerView::updateNSView() {
    view_->metalLayer()->setNeedsDisplay();
}

} // namespace imaging
