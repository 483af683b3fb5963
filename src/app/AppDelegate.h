// The application's delegate: asked when the last window has closed, it
// answers that the application does not end then; the shutdown sequence
// ends it.
#pragma once

#include <QObject>

namespace app {

class AppDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Logs "applicationShouldTerminateAfterLastWindowClosed" and answers false.
    bool applicationShouldTerminateAfterLastWindowClosed();
};

} // namespace app
