// The one window: the window content with its toolbar. Closing the window
// takes its content off the screen, which the shell hears once through
// contentDisappeared.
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
    ContentView* content_;
    bool disappeared_ = false;
};

} // namespace app
