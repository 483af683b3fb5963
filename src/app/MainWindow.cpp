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
    // The window opens at the width its content asks for and nine tenths
    // of the screen's height: room for the sidebar in its tallest
    // arrangement (the program editor showing three steps) on a common
    // screen, which a height fitted to the first arrangement shown would not
    // leave. A lower screen scrolls the sidebar.
    if (const QScreen* display = screen()) {
        const QSize room = display->availableGeometry().size() * 0.9;
        resize(QSize(sizeHint().width(), room.height()).boundedTo(room));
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
