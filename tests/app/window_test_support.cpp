/*
 * Implements the window fixture's helpers. startWindow builds the camera model, wraps it in a
 * shown and activated ContentView, and waits out the start-up scan. startWindowAndConnect adds a
 * click on the Connect button and a wait for the connected state. The input helpers send synthetic
 * mouse and key events, so the window's own handlers and editing-end logic run. The query helpers
 * look widgets up by object name and read their visibility, enabled state or text.
 */
#include "window_test_support.h"
#include "support/spin_until.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace window_test {

// The view was built over *camera, so it is reset first, before the base fixture's own teardown
// runs.
void WindowTest::TearDown() {
    view.reset();
    CameraTest::TearDown();
}

void WindowTest::startWindow() {
    makeCamera();
    view = std::make_unique<app::ContentView>(*camera, app::UpdaterConfiguration{});
    view->resize(1100, 800);
    view->show();
    // Focus moves (and number fields end their editing) in the active window.
    view->activateWindow();
    // A failed ASSERT here leaves only this helper, not the calling test. The caller goes on
    // unless it checks for a fatal failure.
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), kWaitLimitMs));
    // Runs virtual time until the start-up scan ends, so the camera state that callers read next
    // is settled.
    ASSERT_TRUE(advanceUntil([this] { return !camera->isScanning(); }));
}

void WindowTest::startWindowAndConnect() {
    startWindow();
    ASSERT_EQ(camera->state(), camera::CameraState::available);
    click(find(QStringLiteral("connectButton")));
    ASSERT_TRUE(advanceUntil([this] { return camera->state() == camera::CameraState::connected; }));
    // Handles the events still queued after the state change, so the widgets show the connected
    // state before the caller looks at them.
    pump();
}

void WindowTest::click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

void WindowTest::type(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    field->setFocus();
    // Ctrl+A selects the whole text and Backspace erases it. The typed text then replaces the old
    // text instead of being inserted at the cursor.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

void WindowTest::enter(QWidget* field, const QString& text) {
    type(field, text);
    // Return ends the editing, which is the moment number fields take the entry (as the
    // comma-decimal test relies on).
    QTest::keyClick(field, Qt::Key_Return);
}

bool WindowTest::shown(const QString& name) const {
    QWidget* widget = find(name);
    return widget && widget->isVisible();
}

bool WindowTest::enabled(const QString& name) const {
    QWidget* widget = find(name);
    return widget && widget->isEnabled();
}

QString WindowTest::textOf(const QString& name) const {
    QWidget* widget = find(name);
    // Tries the three widget kinds in turn. Any other kind, or a missing widget (qobject_cast of
    // null gives null), yields an empty string.
    if (auto* label = qobject_cast<QLabel*>(widget)) {
        return label->text();
    }
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* field = qobject_cast<QLineEdit*>(widget)) {
        return field->text();
    }
    return QString();
}

} // namespace window_test
