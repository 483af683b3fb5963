#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/ToolbarContent.h"

#include <QCloseEvent>
#include <QScreen>

namespace app {

MainWindow::MainWindow(ContentView* content, QWidget* parent)
    : QMainWindow(parent), content_(content) {
    setObjectName(QStringLiteral("mainWindow"));
    setCentralWidget(content);
    ToolbarContent* toolbar = content->toolbarContent();
    addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->show();
    // The window opens at the size its content asks for, within the screen.
    if (const QScreen* display = screen()) {
        resize(sizeHint().boundedTo(display->availableGeometry().size() * 0.9));
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && !disappeared_) {
        disappeared_ = true;
        emit contentDisappeared();
    }
}

} // namespace app
