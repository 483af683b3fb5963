/*
 * Drives a CropView with mouse and key events sent through QCoreApplication::sendEvent, and checks
 * which events reach its parent, what a press prints and how the Command flag follows the
 * modifiers. The fixture creates the view as a 100 by 80 child of a recording Parent, so any event
 * the view leaves unaccepted shows up in parent.received. SetUp and TearDown both set the layout
 * model's active image view to 0. That model is reached through layoutModel() rather than the
 * fixture, and one test sets it to 1.
 */
#include "display_support.h"

#include "imaging/CropView.h"
#include "imaging/LayoutModel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace imaging;

namespace {

// A parent that records the events its child passed on.
class Parent : public QWidget {
public:
    std::vector<QEvent::Type> received;

protected:
    // Qt passes a mouse or key event on to the parent only when the child leaves it unaccepted, so
    // each entry recorded here is an event the view passed on.
    void mousePressEvent(QMouseEvent* e) override { received.push_back(e->type()); }
    void mouseMoveEvent(QMouseEvent* e) override { received.push_back(e->type()); }
    void mouseReleaseEvent(QMouseEvent* e) override { received.push_back(e->type()); }
    void keyPressEvent(QKeyEvent* e) override { received.push_back(e->type()); }
    void keyReleaseEvent(QKeyEvent* e) override { received.push_back(e->type()); }
};

class CropViewTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        view = new CropView(*model, QRect(0, 0, 100, 80), &parent);
        layoutModel().activeImageView = 0;
    }
    void TearDown() override { layoutModel().activeImageView = 0; }

    // Every event is at (10, 10) and caused by the left button; a release passes Qt::NoButton,
    // because no button is still held after it.
    void mouse(QEvent::Type type, Qt::MouseButtons buttons = Qt::LeftButton) {
        QMouseEvent event(type, QPointF(10, 10), QPointF(10, 10), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(view, &event);
    }
    // The line the press printed.
    std::string press() {
        // Capturing stdout only around the press keeps the returned text to the line that press
        // printed.
        testing::internal::CaptureStdout();
        mouse(QEvent::MouseButtonPress);
        return testing::internal::GetCapturedStdout();
    }
    void key(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(type, key, modifiers);
        QCoreApplication::sendEvent(view, &event);
    }

    Parent parent;
    CropView* view = nullptr;
};

} // namespace

TEST_F(CropViewTest, StartsWithItsDefaultsAndTakesTheFocus) {
    EXPECT_EQ(&view->imageProvider, model.get());
    EXPECT_EQ(view->index, 0);
    EXPECT_TRUE(view->showEdits);
    EXPECT_FALSE(view->isCommandDown);
    EXPECT_EQ(view->geometry(), QRect(0, 0, 100, 80));
    EXPECT_EQ(view->focusPolicy(), Qt::StrongFocus);
}

TEST_F(CropViewTest, APressOnAnotherViewThanTheActiveOneSaysSoAndGoesOn) {
    // With this view 2 and the active view 1, the press names both, is still passed to the parent
    // and leaves the active view at 1.
    view->index = 2;
    layoutModel().activeImageView = 1;
    EXPECT_EQ(press(), "mouseDown (2) switch from 1\n");
    EXPECT_EQ(parent.received, std::vector<QEvent::Type>{QEvent::MouseButtonPress});
    EXPECT_EQ(layoutModel().activeImageView(), 1); // the active view stays
}

TEST_F(CropViewTest, WithEditingOffAPressGoesOnAndDragsAndReleasesDoNothing) {
    view->showEdits = false;
    EXPECT_EQ(press(), "mouseDown (0) activeView: 0\n");
    mouse(QEvent::MouseMove);
    mouse(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_EQ(parent.received, std::vector<QEvent::Type>{QEvent::MouseButtonPress});
}

TEST_F(CropViewTest, WithEditingOnTheActiveViewKeepsTheMouse) {
    EXPECT_EQ(press(), "mouseDown (0) activeView: 0\n");
    mouse(QEvent::MouseMove);
    mouse(QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_TRUE(parent.received.empty());
}

TEST_F(CropViewTest, TheCommandKeyIsTrackedAndItsEventsGoOn) {
    // The Command key is Qt's ControlModifier, whether or not the key's own
    // event already carries it.
    key(QEvent::KeyPress, Qt::Key_Control, Qt::NoModifier);
    EXPECT_TRUE(view->isCommandDown);
    key(QEvent::KeyRelease, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_FALSE(view->isCommandDown);
    key(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    EXPECT_TRUE(view->isCommandDown);
    // Another modifier changes with Command still held, then without it.
    key(QEvent::KeyPress, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(view->isCommandDown);
    // Shift is released with only ShiftModifier left on the event, and the missing ControlModifier
    // is what clears the flag.
    key(QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_FALSE(view->isCommandDown);
    // All five key events so far were passed on to the parent.
    EXPECT_EQ(parent.received.size(), 5u);

    // Other keys are no modifier change.
    key(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    // A plain key with ControlModifier held still clears the flag, and it is passed on as the
    // sixth event.
    EXPECT_FALSE(view->isCommandDown);
    EXPECT_EQ(parent.received.size(), 6u);
}
