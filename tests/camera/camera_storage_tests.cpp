// The status line and the pictures this computer could not store, over the
// real bridge and the simulated camera in virtual time: shown at the first
// picture not stored, while the capture goes on, with the reason the
// computer gave (a full disk, a folder that is gone), and gone once a
// picture is stored again or a capture starts with room; a folder that
// refuses writes keeps the text that names it.
#include "camera_test_support.h"

#include "scrsdk/sdk.h"

#include <QDir>
#include <QTemporaryDir>

#include <cerrno>

namespace sim = SCRSDK::sim;
using camera::CaptureType;
using camera_test::CameraTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

const QString kFull =
    QStringLiteral("Pictures kept only on the camera's card: Host storage is full");
const QString kGone =
    QStringLiteral("Pictures kept only on the camera's card: Directory not found");
const QString kConnected = QStringLiteral("Connected to KV-100 (USB)");

class CameraStorageTest : public CameraTest {
protected:
    void SetUp() override {
        CameraTest::SetUp();
        sim::setTimings(sim::Timings{}); // the camera's realistic defaults
    }
};

// The working directory, where the connection asks the camera to save its
// pictures, is `folder` while this lives.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const QString& folder) : previous_(QDir::currentPath()) {
        ok = QDir::setCurrent(folder);
    }
    ~WorkingDirectory() { QDir::setCurrent(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

    bool ok = false;

private:
    QString previous_;
};

TEST_F(CameraStorageTest, AFullDiskIsShownWhenItHappensAndGoneOnceAPictureIsStored) {
    startUpAndConnect();
    ASSERT_EQ(camera->message().toStdString(), kConnected.toStdString());
    sim::failPictureWrites(ENOSPC); // the disk is full
    changes.clear();
    camera->captureType = CaptureType::focus;
    camera->startCapture(5, 4, false, 0.0);

    // At the first picture, during the capture.
    ASSERT_TRUE(advanceUntil([this] { return camera->message() == kFull; }));
    EXPECT_TRUE(camera->isBusyCapturing());
    EXPECT_TRUE(camera->captureProgress().startsWith("Capturing "))
        << camera->captureProgress().toStdString();

    // Room again: the next picture is stored.
    sim::clearFailures();
    ASSERT_TRUE(advanceUntil([this] { return camera->message() == kConnected; }));
    EXPECT_TRUE(camera->isBusyCapturing());
    runCapture();
    EXPECT_EQ(camera->message().toStdString(), kConnected.toStdString());
    EXPECT_THAT(changes.of("message"), ElementsAre(kFull.toStdString(), kConnected.toStdString()));
    EXPECT_EQ(QDir(picturesFolder()).entryList({"*.JPG"}, QDir::Files).size(), 4);
}

TEST_F(CameraStorageTest, ACaptureThatStartsWithRoomNoLongerShowsAFullDisk) {
    startUpAndConnect();
    sim::failPictureWrites(ENOSPC); // the disk is full
    camera->captureType = CaptureType::focus;
    camera->startCapture(2, 4, false, 0.0);
    runCapture();
    ASSERT_EQ(camera->message().toStdString(), kFull.toStdString());

    // Room again in the save folder (the working directory).
    sim::clearFailures();
    camera->startCapture(2, 4, true, 0.0);
    EXPECT_EQ(camera->message().toStdString(), kConnected.toStdString());
    runCapture();
    EXPECT_EQ(camera->message().toStdString(), kConnected.toStdString());
}

// The save folder removed during a capture: the pictures after it are kept
// on the card for that reason, not for a full disk, and a capture that
// starts while the folder is still gone has no room for its pictures.
TEST_F(CameraStorageTest, ASaveFolderRemovedDuringACaptureIsNotReportedAsFull) {
    QTemporaryDir working;
    ASSERT_TRUE(working.isValid());
    const QString folder = QDir(working.path()).filePath("pictures");
    ASSERT_TRUE(QDir().mkpath(folder));
    const WorkingDirectory current(folder);
    ASSERT_TRUE(current.ok);
    sim::setCaptureFolderOverride(""); // into the connection's save folder
    startUpAndConnect();
    changes.clear();
    camera->captureType = CaptureType::focus;
    camera->startCapture(4, 4, false, 0.0);
    ASSERT_TRUE(advanceUntil([&] { return !QDir(folder).entryList({"*.JPG"}).isEmpty(); }));
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_TRUE(advanceUntil([this] { return camera->message() == kGone; }));
    EXPECT_TRUE(camera->isBusyCapturing());
    runCapture();
    EXPECT_EQ(camera->captureProgress().toStdString(),
              "Capture completed: 3 of 4 pictures were not saved on this computer (kept only on "
              "the camera's card).");
    EXPECT_THAT(changes.of("message"), ElementsAre(kGone.toStdString()));

    // Still gone: no room.
    camera->startCapture(2, 4, true, 0.0);
    EXPECT_EQ(camera->message().toStdString(), kGone.toStdString());
    runCapture();
    // Back: room again.
    ASSERT_TRUE(QDir().mkpath(folder));
    camera->startCapture(2, 4, true, 0.0);
    EXPECT_EQ(camera->message().toStdString(), kConnected.toStdString());
    runCapture();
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
