// The status line and the pictures this computer could not store, over the
// real bridge and the simulated camera in virtual time: shown at the first
// picture not stored, while the capture goes on, and gone once a picture is
// stored again or a capture starts with room; a folder that refuses writes
// keeps the text that names it.
#include "camera_test_support.h"

#include "scrsdk/sdk.h"

#include <QDir>

namespace sim = SCRSDK::sim;
using camera::CaptureType;
using camera_test::CameraTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const QString kFull =
    QStringLiteral("Pictures kept only on the camera's card: Host storage is full");
const QString kConnected = QStringLiteral("Connected to KV-100 (USB)");

class CameraStorageTest : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        sim::setTimings(sim::Timings{}); // the camera's realistic defaults
    }

    // A folder the camera cannot write into; the camera takes it for a
    // full disk until it is made.
    QString missingFolder() const { return QDir(picturesFolder()).filePath("later"); }
};

TEST_F(CameraStorageTest, AFullDiskIsShownWhenItHappensAndGoneOnceAPictureIsStored) {
    startUpAndConnect();
    ASSERT_EQ(camera->message().toStdString(), kConnected.toStdString());
    sim::setCaptureFolderOverride(missingFolder().toStdString());
    changes.clear();
    camera->captureType = CaptureType::focus;
    camera->startCapture(5, 4, false, 0.0);

    // At the first picture, during the capture.
    ASSERT_TRUE(advanceUntil([this] { return camera->message() == kFull; }));
    EXPECT_TRUE(camera->isBusyCapturing());
    EXPECT_TRUE(camera->captureProgress().startsWith("Capturing "))
        << camera->captureProgress().toStdString();

    // Room again: the next picture is stored.
    ASSERT_TRUE(QDir().mkpath(missingFolder()));
    ASSERT_TRUE(advanceUntil([this] { return camera->message() == kConnected; }));
    EXPECT_TRUE(camera->isBusyCapturing());
    runCapture();
    EXPECT_EQ(camera->message().toStdString(), kConnected.toStdString());
    EXPECT_THAT(changes.of("message"), ElementsAre(kFull.toStdString(), kConnected.toStdString()));
    EXPECT_EQ(QDir(missingFolder()).entryList({"*.JPG"}, QDir::Files).size(), 4);
}

TEST_F(CameraStorageTest, ACaptureThatStartsWithRoomNoLongerShowsAFullDisk) {
    startUpAndConnect();
    sim::setCaptureFolderOverride(missingFolder().toStdString());
    camera->captureType = CaptureType::focus;
    camera->startCapture(2, 4, false, 0.0);
    runCapture();
    ASSERT_EQ(camera->message().toStdString(), kFull.toStdString());

    // The save folder (the working directory) has room.
    camera->startCapture(2, 4, true, 0.0);
    EXPECT_EQ(camera->message().toStdString(), kConnected.toStdString());
    runCapture();
    EXPECT_EQ(camera->message().toStdString(), kConnected.toStdString());
}

// A folder that refuses this process's writes is not reported as full: the
// connection's text that names it stays, or the reason is shown.
TEST_F(CameraStorageTest, AFolderThatRefusesWritesIsNotReportedAsFull) {
    struct Case {
        const char* name;
        bool folderNamed; // the connection found the folder unusable
        QString message;
    };
    const std::vector<Case> cases = {
        {"named by the connection", true,
         kConnected + "\nPictures cannot be saved to " + QDir::currentPath()},
        {"refusing after the connection", false,
         "Pictures kept only on the camera's card: No access permission"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.folderNamed) {
            sim::failCall("SetSaveInfo", SCRSDK::CrError_Generic, 1);
        }
        startUpAndConnect();
        // The kernel's folder refuses new files, also to an administrator.
        sim::setCaptureFolderOverride("/sys");
        camera->captureType = CaptureType::focus;
        camera->startCapture(2, 4, false, 0.0);
        runCapture();
        EXPECT_EQ(camera->message().toStdString(), c.message.toStdString());
        EXPECT_FALSE(camera->message().contains("Host storage is full"));
    }
}

} // namespace
