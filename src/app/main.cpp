// Kelvadrome's entry point: the application object, then the application
// with its one window, then the event loop.
#include "app/KelvadromeApp.h"
#include "app/MainWindow.h"
#include "app/Style.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kelvadrome"));
    QApplication::setDesktopFileName(QStringLiteral(KV_APP_ID));
    QApplication::setStyle(app::style::windowStyle());
    QApplication::setPalette(app::style::windowPalette());
    // The application, its camera and its delegate live until the process ends.
    static auto* const kelvadrome = new app::KelvadromeApp();
    kelvadrome->body()->show();
    QApplication::exec();
    return 0;
}
