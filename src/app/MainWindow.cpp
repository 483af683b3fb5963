#include "app/MainWindow.h"

#include "app/ContentView.h"
#include "app/ToolbarContent.h"

#include "camera/Camera.h"
#include "camera/Programs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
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
    if (!disappeared_ && !mayClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
    if (event->isAccepted() && !disappeared_) {
        disappeared_ = true;
        emit contentDisappeared();
    }
}

bool MainWindow::mayClose() {
    camera::Programs& programs = *content_->camera.programs;
    if (!programs.hasChangesNotOnDisk()) {
        return true;
    }
    QMessageBox prompt(QMessageBox::Warning, QApplication::applicationDisplayName(),
                       QStringLiteral("The programs have unsaved changes."),
                       QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    prompt.setObjectName(QStringLiteral("unsavedProgramsPrompt"));
    prompt.setInformativeText(QStringLiteral("Save them before closing?"));
    prompt.setDefaultButton(QMessageBox::Save);
    prompt.setEscapeButton(QMessageBox::Cancel);
    switch (prompt.exec()) {
    case QMessageBox::Save:
        if (programs.saveProgramsToDisk()) {
            return true;
        }
        {
            QMessageBox failed(QMessageBox::Critical, QApplication::applicationDisplayName(),
                               QStringLiteral("The programs could not be saved."), QMessageBox::Ok,
                               this);
            failed.setObjectName(QStringLiteral("programsNotSavedMessage"));
            failed.setInformativeText(
                QStringLiteral("The window stays open so that they are not lost."));
            failed.exec();
        }
        return false;
    case QMessageBox::Discard:
        return true;
    default:
        return false;
    }
}

} // namespace app
