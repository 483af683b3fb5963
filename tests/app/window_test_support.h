// Fixture of the window tests: the main window's content over the real
// camera model, bridge and simulated camera in virtual time (the camera
// model fixture), driven through its widgets by their object names.
#pragma once

#include "app/ContentView.h"
#include "camera/camera_test_support.h"

#include <QAbstractButton>
#include <QString>

#include <memory>

namespace window_test {

class WindowTest : public camera_test::CameraTest {
protected:
    void TearDown() override;

    // Builds the model and the window content, shown, and waits until the
    // start-up scan has ended.
    void startWindow();
    // Also connects through the Connect button and waits for the connected step.
    void startWindowAndConnect();

    template <typename T = QWidget> T* find(const QString& name) const {
        T* widget = view->findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name.toStdString();
        return widget;
    }
    bool exists(const QString& name) const { return view->findChild<QWidget*>(name) != nullptr; }
    // Clicks the button with the mouse.
    static void click(QWidget* widget);
    // Replaces the text of a field as typed, key by key, without ending
    // the editing.
    static void type(QWidget* field, const QString& text);
    // Types the text and presses Return.
    static void enter(QWidget* field, const QString& text);
    // Shown within the window (its window being shown).
    bool shown(const QString& name) const;
    bool enabled(const QString& name) const;
    QString textOf(const QString& name) const;

    std::unique_ptr<app::ContentView> view;
};

} // namespace window_test
