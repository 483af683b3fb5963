// The exposure panel of the bracketing section: the in-camera bracket mode,
// and the label each mode shows.
#pragma once

#include <QString>
#include <QWidget>

namespace camera {
class Camera;
}

namespace app {

// The display text of a continuous bracket drive mode's name, e.g.
// "CrDrive_Continuous_Bracket_03Ev_5pics" -> "0.3ev 5 pics". Characters are
// counted as user-perceived characters.
QString bracketModeLabel(const QString& key);

class ExposureBracketPanel : public QWidget {
    Q_OBJECT
public:
    // Width of the mode picker, in points.
    static constexpr int pickerWidth = 100;

    explicit ExposureBracketPanel(camera::Camera& camera, QWidget* parent = nullptr);
};

} // namespace app
