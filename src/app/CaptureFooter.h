// The capture footer: the total number of shots, the Simulate, Capture and
// Cancel buttons and the capture's progress text. Cancel is enabled only
// while it can stop the running capture: not once pressed, and not during
// an exposure bracket (its tooltip then says why). The text shows whole, on
// as many lines as it needs; it always has the room of three lines, so the
// buttons do not move while it changes.
#pragma once

#include <QWidget>

class QPushButton;

namespace camera {
class Camera;
}

namespace app {

class CaptureFooter : public QWidget {
    Q_OBJECT
public:
    // The lines of text the progress line always has room for.
    static constexpr int progressLines = 3;

    explicit CaptureFooter(camera::Camera& camera, QWidget* parent = nullptr);

    // Starts a capture of the model's settings as they are now.
    void runCapture(bool simulate);

private:
    void refreshButtons();

    camera::Camera& camera_;
    QPushButton* simulate_;
    QPushButton* capture_;
    QPushButton* cancel_;
};

} // namespace app
