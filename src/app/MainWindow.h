// The one window: the window content with its toolbar. Closing the window
// takes its content off the screen, which the shell hears once through
// contentDisappeared.
//
// While the programs have unsaved changes, closing first asks (a message
// box named "unsavedProgramsPrompt"): Save writes them to the disk and
// closes (when they cannot be written, a second message box,
// "programsNotSavedMessage", says so and the window stays open), Discard
// closes without them, Cancel (or Escape) keeps the window open.
#pragma once

#include <QMainWindow>

namespace app {

class ContentView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(ContentView* content, QWidget* parent = nullptr);

    ContentView* contentView() const { return content_; }

signals:
    // The window's content has left the screen (the window was closed).
    void contentDisappeared();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Asks what becomes of unsaved programs; true when the window may close.
    bool mayClose();

    ContentView* content_;
    bool disappeared_ = false;
};

} // namespace app
