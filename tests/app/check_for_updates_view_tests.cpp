/*
 * Tests the version button that the updater view shows. Its label is "v", then the version, a full
 * stop and the build, and this matches the build-time macros. The button is disabled when the
 * configuration has no feed. Against a local feed server, it turns off while a check runs and
 * comes back on when the check ends.
 */
#include "app/Bundle.h"
#include "app/CheckForUpdatesView.h"
#include "app/UpdaterViewModel.h"
#include "app/updater_test_support.h"
#include "support/spin_until.h"

#include <QApplication>
#include <QToolButton>
#include <gtest/gtest.h>

#include "BuildInfo.h"

using namespace app;

namespace {

// Looks the button up by object name and returns null if the view has none, so callers assert on
// it before use.
QToolButton* buttonOf(QWidget& view) {
    return view.findChild<QToolButton*>(QStringLiteral("checkForUpdatesButton"));
}

// Closes each top-level widget named "updateDialog", so a dialog opened by a check does not
// outlive the test.
void closeUpdateDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == QStringLiteral("updateDialog")) {
            w->close();
        }
    }
}

} // namespace

TEST(CheckForUpdatesView, TheLabelIsVThenVersionThenAFullStopThenBuild) {
    EXPECT_EQ(versionLabel(QStringLiteral("1.2"), QStringLiteral("34")), QStringLiteral("v1.2.34"));
    // Empty parts still give the "v" and the full stop, so the label is "v.".
    EXPECT_EQ(versionLabel(QString(), QString()), QStringLiteral("v."));
    EXPECT_EQ(versionLabel(QStringLiteral("1.2"), QString()), QStringLiteral("v1.2."));
    EXPECT_EQ(Bundle::appVersion(), QStringLiteral(KV_VERSION));
    EXPECT_EQ(Bundle::appBuild(), QStringLiteral(KV_BUILD_NUMBER));
    const UpdaterConfiguration own = UpdaterConfiguration::application();
    EXPECT_EQ(own.currentVersion, Bundle::appVersion());
    EXPECT_EQ(own.currentBuild, Bundle::appBuild());
    EXPECT_EQ(own.feedUrl.toString(), QStringLiteral(KV_UPDATE_FEED_URL));

    // A configuration with an empty URL is enough to check the label, tooltip and raise style.
    UpdaterViewModel model(configurationFor(QUrl()));
    CheckForUpdatesView view(model);
    QToolButton* button = buttonOf(view);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("v" KV_VERSION "." KV_BUILD_NUMBER));
    EXPECT_EQ(button->toolTip(), QStringLiteral("Click to check for updates"));
    EXPECT_TRUE(button->autoRaise());
}

TEST(CheckForUpdatesView, WithoutAFeedTheButtonStaysDisabled) {
    UpdaterViewModel model(configurationFor(QUrl()));
    EXPECT_FALSE(model.canCheckForUpdates());
    CheckForUpdatesView view(model);
    EXPECT_FALSE(buttonOf(view)->isEnabled());
}

TEST(CheckForUpdatesView, TheButtonFollowsTheUpdaterAndIsOffWhileACheckRuns) {
    FeedServer server;
    server.answerFeed(R"({"version": "1.2.0", "build": 34})");
    UpdaterViewModel model(configurationFor(server.url()));
    EXPECT_TRUE(model.canCheckForUpdates()); // the started updater's value, at once
    CheckForUpdatesView view(model);
    QToolButton* button = buttonOf(view);
    EXPECT_TRUE(button->isEnabled());

    // Each change is counted: one to false on the click and one back to true when the answer
    // arrives, so heard reaches 2.
    int heard = 0;
    QObject context;
    model.canCheckForUpdates.observe(&context, [&] { ++heard; });
    button->click();
    EXPECT_FALSE(model.canCheckForUpdates());
    EXPECT_FALSE(button->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return button->isEnabled(); }));
    EXPECT_TRUE(model.canCheckForUpdates());
    EXPECT_EQ(heard, 2);
    EXPECT_EQ(server.requests(), 1);
    EXPECT_EQ(button->text(), QStringLiteral("v" KV_VERSION "." KV_BUILD_NUMBER));

    // A disabled surrounding view disables the button too.
    QWidget window;
    view.setParent(&window);
    window.setEnabled(false);
    EXPECT_FALSE(button->isEnabled());
    window.setEnabled(true);
    EXPECT_TRUE(button->isEnabled());
    // The view is unparented before the window leaves scope, so the window's destructor does not
    // delete this stack-owned view.
    view.setParent(nullptr);
    closeUpdateDialogs();
}
