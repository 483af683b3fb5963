// The sidebar's live-view settings section: a header whose "Show"/"Hide"
// text shows or hides the two live-view interval rows.
#pragma once

#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

class ClickableLabel;

class LiveViewSettingsSection : public QWidget {
    Q_OBJECT
public:
    // `isLVSettingsHidden` is the window's field; the section shows it and
    // inverts it on a click of the header's text.
    LiveViewSettingsSection(camera::Camera& camera, bool& isLVSettingsHidden,
                            QWidget* parent = nullptr);

    // Inverts the window's isLVSettingsHidden and redraws.
    void toggleLiveViewSettings();

private:
    void refresh();

    bool& isLVSettingsHidden_;
    ClickableLabel* toggle_;
    QWidget* intervalRows_;
};

} // namespace app
