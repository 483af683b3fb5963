// Closing the window with unsaved programs, as a photographer does: the
// program editor shows that the programs are not saved, and closing asks
// (a real message box, answered by clicking its button): Save writes them to
// the disk and the shutdown follows, Discard closes without them, Cancel
// keeps the window open and starts no shutdown. Programs that cannot be
// written keep the window open.
#include "shell_test_support.h"

#include "app/ContentView.h"
#include "camera/Programs.h"
#include "support/writes_fail.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <functional>

using camera::CameraState;

namespace {

class ClosePromptTest : public shell_test::ShellTest {
protected:
    app::MainWindow* window() { return application->body(); }
    camera::Programs& programs() { return *application->camera().programs; }

    // Makes a program with one step in the editor, as a user does.
    void makeProgramInTheEditor() {
        QTest::mouseClick(window()->findChild<QAbstractButton*>("captureTypePicker_3"),
                          Qt::LeftButton);
        QTest::mouseClick(window()->findChild<QAbstractButton*>("addProgramButton"),
                          Qt::LeftButton);
        programs().selectedProgram = programs().programs().back();
        pump();
        QTest::mouseClick(window()->findChild<QAbstractButton*>("addStepButton"), Qt::LeftButton);
        pump();
    }

    bool unsavedShown() {
        const auto* label = window()->findChild<QLabel*>("unsavedLabel");
        return label && label->isVisible();
    }

    // Answers the next message box named `name` by clicking `button`, and
    // records its text; `then` runs with the box still open.
    void answer(const QString& name, QMessageBox::StandardButton button,
                std::function<void(QMessageBox&)> then = {}) {
        auto* timer = new QTimer(window());
        timer->setInterval(5);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, name, button, then] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->objectName() != name) {
                return;
            }
            timer->stop();
            timer->deleteLater();
            asked.append(box->text());
            if (then) {
                then(*box);
            }
            box->button(button)->click();
        });
        timer->start();
    }

    QVariantMap storedPrograms() {
        platform::UserDefaults& store = platform::UserDefaults::standardPrograms();
        return store.objectForKey(QStringLiteral("Programs")).toMap();
    }

    QStringList asked;
};

TEST_F(ClosePromptTest, CancelKeepsTheWindowOpenAndSaveStoresTheProgramsThenShutsDown) {
    startApplication();
    connect();
    EXPECT_FALSE(unsavedShown());
    makeProgramInTheEditor();
    EXPECT_TRUE(unsavedShown());

    // Cancel: the window stays, nothing of the shutdown runs.
    QStringList buttons;
    answer("unsavedProgramsPrompt", QMessageBox::Cancel, [&buttons](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) {
            buttons.append(button->text().remove('&'));
        }
    });
    window()->close();
    EXPECT_EQ(asked, QStringList{"The programs have unsaved changes."});
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{"Cancel", "Discard", "Save"}));
    advance(5);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(log.count("log onDisappear()"), 0);
    EXPECT_EQ(application->camera().state(), CameraState::connected);
    EXPECT_TRUE(storedPrograms().isEmpty());
    EXPECT_TRUE(unsavedShown());

    // Save: stored on the disk, then the orderly shutdown.
    answer("unsavedProgramsPrompt", QMessageBox::Save);
    window()->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_THAT(shutdownEvents(),
                testing::ElementsAre("log onDisappear()", "log onDisappear()-bg", "Disconnect",
                                     "Release", "log onDisappear()-bg completed", "terminate"));
    const QVariantMap stored = storedPrograms();
    ASSERT_EQ(stored.keys(), QStringList{"Program 1"});
    EXPECT_EQ(stored.value("Program 1").toList().size(), 1);
    EXPECT_FALSE(programs().hasUnsavedChanges());
}

TEST_F(ClosePromptTest, DiscardClosesWithoutThePrograms) {
    startApplication();
    makeProgramInTheEditor();
    answer("unsavedProgramsPrompt", QMessageBox::Discard);
    window()->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(storedPrograms().isEmpty());
}

TEST_F(ClosePromptTest, SavedProgramsCloseWithoutAQuestion) {
    startApplication();
    makeProgramInTheEditor();
    QTest::mouseClick(window()->findChild<QAbstractButton*>("saveButton"), Qt::LeftButton);
    EXPECT_FALSE(unsavedShown());
    window()->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(storedPrograms().keys(), QStringList{"Program 1"});
}

// Programs saved in the editor while the disk was full are still only in
// memory: closing asks about them, and Save writes them once it can.
TEST_F(ClosePromptTest, ProgramsSavedWhileTheDiskFailedAreAskedAbout) {
    startApplication();
    makeProgramInTheEditor();
    {
        const WritesFail full;
        QTest::mouseClick(window()->findChild<QAbstractButton*>("saveButton"), Qt::LeftButton);
        EXPECT_FALSE(unsavedShown());
        answer("unsavedProgramsPrompt", QMessageBox::Cancel);
        window()->close();
        EXPECT_EQ(asked, QStringList{"The programs have unsaved changes."});
        EXPECT_TRUE(window()->isVisible());
        EXPECT_TRUE(unsavedShown());
    }
    answer("unsavedProgramsPrompt", QMessageBox::Save);
    window()->close();
    ASSERT_TRUE(advanceUntil([this] { return terminatedAt >= 0; }));
    EXPECT_EQ(asked.size(), 2);
    EXPECT_EQ(storedPrograms().keys(), QStringList{"Program 1"});
}

// When the programs cannot be written (a full disk), Save says so and the
// window stays open with them.
TEST_F(ClosePromptTest, ProgramsThatCannotBeWrittenKeepTheWindowOpen) {
    startApplication();
    makeProgramInTheEditor();
    {
        const WritesFail full;
        answer("unsavedProgramsPrompt", QMessageBox::Save,
               [this](QMessageBox&) { answer("programsNotSavedMessage", QMessageBox::Ok); });
        window()->close();
    }
    EXPECT_EQ(asked, (QStringList{"The programs have unsaved changes.",
                                  "The programs could not be saved."}));
    advance(5);
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(log.count("log onDisappear()"), 0);
    EXPECT_TRUE(programs().hasUnsavedChanges());
    EXPECT_TRUE(unsavedShown());
}

} // namespace
