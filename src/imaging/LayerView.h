// The live image view as the main window embeds it: a widget that hosts one
// MetalLayerView over the model, with the given showEdits flag and index, and
// follows the model: every write to one of the model's published properties
// updates the hosted view (its layer is marked as needing display). The
// window calls updateNSView too when its own state around the view changes.
//
// Main thread only.
#pragma once

#include <QWidget>

namespace imaging {

class ImageProvider;
class MetalLayerView;

class LayerView : public QWidget {
    Q_OBJECT
public:
    LayerView(ImageProvider& imageProvider, bool showEdits, qint64 index,
              QWidget* parent = nullptr);

    ImageProvider& imageProvider;
    const bool showEdits;
    const qint64 index;

    // The hosted view.
    MetalLayerView* hostedView() const { return view_; }
    // Marks the hosted view's layer as needing display, nothing else.
    void updateNSView();

private:
    // Builds the hosted view with the model, showEdits and index.
    MetalLayerView* makeNSView();

    MetalLayerView* view_ = nullptr;
};

} // namespace imaging
