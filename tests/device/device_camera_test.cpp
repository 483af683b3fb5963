// The device object against the simulated camera library.
#include "device/CameraDevice.h"
#include "device/PropertyText.h"
#include "platform/Clock.h"

#include "scrsdk/sdk.h"
#include "scrsdk/sim_control.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace sim = SCRSDK::sim;
using cli::CameraDevice;

namespace {

// Records every pause; takes no real time.
class RecordingClock : public platform::Clock {
public:
    // Guarded because the simulator also reads this time from its own threads through the time
    // source.
    double now() override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    // Every pause is recorded, zero and negative ones too, but only positive ones move the time
    // forward.
    void sleep(double seconds) override {
        std::lock_guard lock(mutex_);
        sleeps_.push_back(seconds);
        if (seconds > 0) {
            now_ += seconds;
        }
    }
    // Runs the block at once on the caller's thread, so asynchronous work is finished when the
    // call returns.
    void async(std::function<void()> block) override { block(); }
    // A copy taken under the lock, so the caller can read it while other threads keep pausing.
    std::vector<double> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::mutex mutex_;
    double now_ = 0;
    std::vector<double> sleeps_;
};

// Lower-case hexadecimal with a 0x prefix, the form the journal uses: hex(0x11A) is "0x11a".
std::string hex(std::uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// Journal text of one property write.
std::string writeArgs(std::uint32_t code, std::uint64_t value, std::uint32_t type) {
    // writeArgs(0x100, 560, 0x2002) gives "code=0x100 value=0x230 type=0x2002".
    return "code=" + hex(code) + " value=" + hex(value) + " type=" + hex(type);
}

// Journal entries of one call, in the order they were made.
std::vector<sim::JournalEntry> callsOf(const std::string& call) {
    std::vector<sim::JournalEntry> found;
    for (const sim::JournalEntry& entry : sim::journal()) {
        if (entry.call == call) {
            found.push_back(entry);
        }
    }
    return found;
}

// Property writes and shutter commands made by the device (not by refreshes
// on the library's threads), in order, as "call args".
std::vector<std::string> commands() {
    // Only writes and shutter commands; reads and other calls are left out.
    std::vector<std::string> found;
    for (const sim::JournalEntry& entry : sim::journal()) {
        if (entry.call == "SetDeviceProperty" || entry.call == "SendCommand") {
            found.push_back(entry.call + " " + entry.args);
        }
    }
    return found;
}

// Changes the working directory for the test and back afterwards.
class WorkingDirectory {
public:
    // Stores the current directory before changing it, so the destructor can go back to it.
    explicit WorkingDirectory(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

// Each test gets its own temporary working directory, a fresh simulator driven by clock_, and at
// most one device writing into out_.
class DeviceTest : public ::testing::Test {
protected:
    // The directory change comes first so that everything the library does in this test refers to
    // the temporary directory.
    void SetUp() override {
        // Captured pictures land in the working directory.
        ASSERT_TRUE(workDir_.isValid());
        inWorkDir_ = std::make_unique<WorkingDirectory>(workDir_.path().toStdString());
        sim::reset();
        // An instant camera; the tests of the camera's timing set their own.
        sim::setTimings(sim::Timings::instant());
        // The simulator takes its time from clock_, so the camera's delays run only as far as a
        // test moves clock_ on.
        sim::setTimeSource([this] { return clock_.now(); });
        ASSERT_TRUE(SCRSDK::Init());
    }

    // The device goes before Release so its handle is given back while the library is still up;
    // the working directory is restored last.
    void TearDown() override {
        device_.reset();
        SCRSDK::Release();
        sim::reset();
        inWorkDir_.reset();
    }

    // A device for the first enumerated camera, writing into out_.
    CameraDevice& makeDevice() {
        // The enumerated list is released once the device is built from its first entry; with no
        // list the device gets null information.
        SCRSDK::CameraObjectInfoList* list = nullptr;
        EXPECT_EQ(SCRSDK::EnumCameraObjects(&list), 0);
        EXPECT_NE(list, nullptr);
        if (list) {
            device_ = std::make_unique<CameraDevice>(list->GetCameraObjectInfo(0));
            list->Release();
        } else {
            device_ = std::make_unique<CameraDevice>(nullptr);
        }
        // The device writes to out_ and pauses on clock_, never on real time.
        device_->setOutput(out_);
        device_->setClock(clock_);
        return *device_;
    }

    // A connected device with its cache filled; output and journal cleared.
    CameraDevice& connectedDevice() {
        // Waits after connect for the connection notice, and after loadProperties for the notices
        // it triggers, then clears output and journal so the test sees only its own effects.
        CameraDevice& device = makeDevice();
        EXPECT_TRUE(device.connect(0));
        sim::waitForNotifications();
        EXPECT_TRUE(device.isConnected());
        device.loadProperties();
        sim::waitForNotifications();
        clearOutput();
        sim::clearJournal();
        return device;
    }

    // The device's output so far (after every queued notification).
    std::string output() {
        // Waits for queued notifications first, so text written from the library's threads is
        // included.
        sim::waitForNotifications();
        return out_.str();
    }
    // Waits before clearing, so notices still queued cannot land in the cleared stream afterwards.
    void clearOutput() {
        sim::waitForNotifications();
        out_.str("");
    }

    // Model and id text as the device prints them in its connection lines.
    std::string camera() {
        return std::string(device_->cameraInfo->GetModel()) + " (" + device_->idText() + ")";
    }

    // Declared before inWorkDir_, so the directory outlives the change into it and is removed only
    // after the old directory is restored.
    QTemporaryDir workDir_;
    std::unique_ptr<WorkingDirectory> inWorkDir_;
    RecordingClock clock_;
    std::ostringstream out_;
    // Declared last, so it is destroyed first if TearDown did not run.
    std::unique_ptr<CameraDevice> device_;
};

// --- construction ------------------------------------------------------------

TEST_F(DeviceTest, UsbCameraCopiesItsInformation) {
    // The default simulated camera is a USB camera: type 2, a product id, and no network address
    // or MAC.
    CameraDevice& device = makeDevice();
    ASSERT_NE(device.cameraInfo, nullptr);
    EXPECT_EQ(device.connectionType, 2);
    EXPECT_EQ(device.usbProductId, 0x4B01);
    EXPECT_EQ(device.getUsbProductId(), 0x4B01);
    EXPECT_EQ(device.networkAddress, 0u);
    EXPECT_EQ(device.getNetworkAddressText(), "N/A");
    EXPECT_EQ(device.getMacAddressText(), "N/A");
    EXPECT_EQ(device.deviceHandle, 0);
    EXPECT_FALSE(device.isConnected());
    // A new device starts with operating mode 1 and the setting toggle at 1.
    EXPECT_EQ(device.operatingMode.load(), 1);
    EXPECT_EQ(device.deviceSettingToggle, 1);
    // The id text is the id's bytes up to the first NUL within the given size.
    const auto* id = reinterpret_cast<const char*>(device.cameraInfo->GetId());
    EXPECT_EQ(device.idText(), std::string(id, ::strnlen(id, device.cameraInfo->GetIdSize())));
    EXPECT_EQ(std::string(device.cameraInfo->GetModel()), "KV-100");
}

// A network camera takes its address and MAC from the id, and its id text is the MAC.
TEST_F(DeviceTest, NetworkCameraReadsAddressAndMac) {
    sim::CameraSpec spec;
    spec.kind = sim::CameraKind::Network;
    // Read byte by byte from the first, these bytes give 10.0.0.2.
    spec.ipv4 = 0x0200000A; // bytes 0A 00 00 02
    sim::setCameras({spec});
    CameraDevice& device = makeDevice();
    EXPECT_EQ(device.connectionType, 1);
    EXPECT_EQ(device.networkAddress, 0x0200000Au);
    EXPECT_EQ(device.networkAddressText, "10.0.0.2");
    EXPECT_EQ(device.macAddressText, "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(device.idText(), "00:1A:2B:3C:4D:5E");
    EXPECT_EQ(device.getNetworkAddress(), 0x0200000Au);
    EXPECT_EQ(device.getNetworkAddressText(), "10.0.0.2");
    EXPECT_EQ(device.getUsbProductId(), 0);
}

// The address sits in id bytes 4 to 7, the MAC in bytes 520 to 525.
TEST(DeviceAddress, FormatsAddressAndMacFromIdBytes) {
    // 526 bytes, just enough to hold the MAC's last byte at index 525.
    std::vector<std::uint8_t> id(526, 0);
    id[4] = 192, id[5] = 168, id[6] = 0, id[7] = 255;
    const std::uint8_t mac[] = {0xAB, 0x01, 0x00, 0xFF, 0x10, 0x0C};
    std::copy(std::begin(mac), std::end(mac), id.begin() + 520);
    const auto [address, text, macText] =
        CameraDevice::formatNetworkAddress(id.data(), static_cast<std::uint32_t>(id.size()));
    EXPECT_EQ(address, 0xFF00A8C0u);
    EXPECT_EQ(text, "192.168.0.255");
    EXPECT_EQ(macText, "AB:01:00:FF:10:0C");

    // Bytes the id does not hold read as 0; no read past its end.
    const auto [shortAddress, shortText, shortMac] =
        CameraDevice::formatNetworkAddress(id.data(), 6);
    EXPECT_EQ(shortAddress, 0xA8C0u);
    EXPECT_EQ(shortText, "192.168.0.0");
    EXPECT_EQ(shortMac, "00:00:00:00:00:00");
    // A null id reads as all zeros whatever size is given.
    EXPECT_EQ(std::get<1>(CameraDevice::formatNetworkAddress(nullptr, 600)), "0.0.0.0");
}

// Only the exact texts "IP" and "USB" are known; lower case, padding, empty or any other name
// gives 0.
TEST(DeviceConnectionType, WholeTextCaseSensitive) {
    const std::pair<const char*, int> cases[] = {{"IP", 1}, {"USB", 2}, {"usb", 0}, {"USB ", 0},
                                                 {"ip", 0}, {" IP", 0}, {"", 0},    {"WIFI", 0}};
    for (const auto& [name, type] : cases) {
        EXPECT_EQ(CameraDevice::connectionTypeOf(name), type) << '"' << name << '"';
    }
}

// An unknown connection type gives neither a product id nor address texts, though the MAC getter
// still answers "N/A".
TEST_F(DeviceTest, OtherConnectionTypeHasNoAddressNorProductId) {
    for (const char* typeName : {"usb", "USB "}) {
        // The NUL at index 4 ends the id text, so the 'x' after it is not part of "SN42".
        const std::uint8_t id[] = {'S', 'N', '4', '2', 0, 'x'};
        SCRSDK::CameraObjectInfo* info = SCRSDK::CreateCameraObjectInfo(
            "name", "KV-200", 0x1234, 0, sizeof id, id, typeName, "", "");
        ASSERT_NE(info, nullptr);
        CameraDevice device(info);
        // The information object is released while the device still lives.
        info->Release();
        EXPECT_EQ(device.connectionType, 0) << typeName;
        EXPECT_EQ(device.usbProductId, 0);
        EXPECT_EQ(device.networkAddressText, "");
        EXPECT_EQ(device.macAddressText, "");
        EXPECT_EQ(device.getMacAddressText(), "N/A");
        EXPECT_EQ(device.idText(), "SN42");
    }
}

// A device without information has an empty id, and connect fails with a message naming neither
// model nor id.
TEST_F(DeviceTest, NullInformationGivesAnEmptyDeviceThatCannotConnect) {
    CameraDevice device(nullptr);
    device.setOutput(out_);
    EXPECT_EQ(device.cameraInfo, nullptr);
    EXPECT_EQ(device.idText(), "");
    EXPECT_FALSE(device.connect(0));
    EXPECT_FALSE(device.isConnected());
    EXPECT_EQ(out_.str().rfind("\nFailed to connect : 0x", 0), 0u) << out_.str();
    // The line ends with a period, two spaces and an empty pair of brackets where model and id
    // would be.
    EXPECT_EQ(out_.str().substr(out_.str().size() - 6), ".  ()\n");
}

// --- connection -----------------------------------------------------------------

TEST_F(DeviceTest, ConnectAndDisconnect) {
    // The handle is set as soon as connect returns, but the device counts as connected only after
    // the camera's notification.
    CameraDevice& device = makeDevice();
    EXPECT_TRUE(device.connect(0));
    EXPECT_NE(device.deviceHandle, 0);
    sim::waitForNotifications();
    EXPECT_TRUE(device.isConnected());
    EXPECT_EQ(output(), "Connected to " + camera() + "\n");
    clearOutput();

    EXPECT_TRUE(device.disconnect());
    sim::waitForNotifications();
    EXPECT_FALSE(device.isConnected());
    // Asked for: no console hint.
    EXPECT_EQ(output(), "Disconnected from " + camera() + "\n");
}

// With the default timings the camera answers only after clock_ has moved on.
TEST_F(DeviceTest, ConnectedOnlyAfterTheNotification) {
    sim::setTimings(sim::Timings{}); // onConnected 0.02 s after Connect
    CameraDevice& device = makeDevice();
    ASSERT_TRUE(device.connect(0));
    sim::waitForNotifications();
    EXPECT_FALSE(device.isConnected()) << "Connect succeeded, the camera has not answered yet";
    EXPECT_EQ(output(), "");
    // Moving the clock on lets the simulator deliver the connection notice.
    clock_.sleep(0.02);
    sim::waitForNotifications();
    EXPECT_TRUE(device.isConnected());
    EXPECT_EQ(output(), "Connected to " + camera() + "\n");
}

// A refused connection prints the error code in lower-case hex with model and id, and no save path
// is set.
TEST_F(DeviceTest, ConnectFailurePrintsCodeModelAndId) {
    CameraDevice& device = makeDevice();
    sim::failCall("Connect", SCRSDK::CrError_Connect_Rejected);
    EXPECT_FALSE(device.connect(0));
    sim::waitForNotifications();
    EXPECT_FALSE(device.isConnected());
    EXPECT_EQ(output(), "\nFailed to connect : 0x820a. " + camera() + "\n");
    EXPECT_TRUE(callsOf("SetSaveInfo").empty());
}

// A failed disconnect returns false and prints its own line.
TEST_F(DeviceTest, DisconnectFailureIsReported) {
    CameraDevice& device = makeDevice();
    ASSERT_TRUE(device.connect(0));
    clearOutput();
    sim::failCall("Disconnect", SCRSDK::CrError_Connect_Disconnected);
    EXPECT_FALSE(device.disconnect());
    EXPECT_EQ(output(), "Disconnect failed to initialize.\n");
}

// Connecting sets the library's save path once, to the current working directory.
TEST_F(DeviceTest, SavePathIsTheWorkingDirectory) {
    CameraDevice& device = makeDevice();
    ASSERT_TRUE(device.connect(0));
    const auto calls = callsOf("SetSaveInfo");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].args.find(std::filesystem::current_path().string()), std::string::npos)
        << calls[0].args;
}

// A refused save path prints a line, and the connection still succeeds.
TEST_F(DeviceTest, SavePathFailureDoesNotFailTheConnection) {
    CameraDevice& device = makeDevice();
    sim::failCall("SetSaveInfo", SCRSDK::CrError_File_StorageFull);
    EXPECT_TRUE(device.connect(0));
    sim::waitForNotifications();
    EXPECT_NE(output().find("Failed to set save path.\n"), std::string::npos);
}

// Builds a working directory path of over 320 characters, one folder name at a time, which must
// reach the library uncut.
TEST_F(DeviceTest, LongWorkingDirectoryReachesTheLibraryWhole) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    std::filesystem::path path = temporary.path().toStdString();
    // Appends numbered folder names until the path is longer than 320 characters.
    for (int i = 0; path.string().size() <= 320; ++i) {
        path /= "a-rather-long-folder-name-" + std::to_string(i);
    }
    std::filesystem::create_directories(path);
    CameraDevice& device = makeDevice();
    // Entered only after makeDevice, so the enumeration ran in the fixture's directory.
    WorkingDirectory inside(path);
    ASSERT_TRUE(device.connect(0));
    const auto calls = callsOf("SetSaveInfo");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_NE(calls[0].args.find(path.string()), std::string::npos) << calls[0].args;
    EXPECT_EQ(output().find("Failed to set save path."), std::string::npos);
}

// A working directory that no longer exists cannot be read: no save path is sent, a line is
// printed, and connect still succeeds.
TEST_F(DeviceTest, UnreadableWorkingDirectorySkipsTheSavePath) {
    QTemporaryDir temporary;
    ASSERT_TRUE(temporary.isValid());
    const std::filesystem::path path =
        std::filesystem::path(temporary.path().toStdString()) / "gone";
    std::filesystem::create_directory(path);
    CameraDevice& device = makeDevice();
    WorkingDirectory inside(path);
    // Removing the directory the process stands in makes the current path unreadable.
    std::filesystem::remove(path); // the working directory no longer exists
    EXPECT_TRUE(device.connect(0));
    EXPECT_TRUE(callsOf("SetSaveInfo").empty());
    EXPECT_NE(output().find("Failed to set save path.\n"), std::string::npos);
}

// A camera-side drop prints the top-menu hint only in operating mode 1; in mode 2 it prints only
// the disconnection line.
TEST_F(DeviceTest, CameraSideDisconnectionHintFollowsOperatingMode) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValue(0x725, 1); // contents-transfer mode
    device.loadProperties();
    // With property 0x725 at 1 the refresh leaves the mode at 1.
    ASSERT_EQ(device.operatingMode.load(), 1);
    sim::dropConnection();
    sim::waitForNotifications();
    EXPECT_FALSE(device.isConnected());
    EXPECT_EQ(output(),
              "Disconnected from " + camera() + "\nPlease input '0' to return to the TOP-MENU\n");

    // Remote-control mode: no hint.
    clearOutput();
    // Set by hand and the notice called directly, to check mode 2 alone.
    device.operatingMode = 2;
    device.onDisconnected(0);
    EXPECT_EQ(out_.str(), "Disconnected from " + camera() + "\n");
}

// Whether an end the camera reports was asked for is the connection's to
// tell: after a disconnect the SDK refused, the camera's own end is a loss
// (the console hint and the handler); the end of a disconnect made is not.
TEST_F(DeviceTest, AnEndAfterARefusedDisconnectIsALoss) {
    // After the library refuses a disconnect, the connection is still open, so the camera's own
    // later end counts as a loss.
    CameraDevice& device = connectedDevice();
    std::atomic<int> losses{0};
    device.setConnectionLostHandler([&losses] { ++losses; });
    device.operatingMode = 1;
    sim::failCall("Disconnect", SCRSDK::CrError_Generic, 1);
    EXPECT_FALSE(device.disconnect());
    // The refused disconnect leaves the connection open, so a new connect is not allowed yet.
    EXPECT_TRUE(device.isConnectionOpen());
    EXPECT_FALSE(device.canConnect());
    clearOutput();
    sim::dropConnection();
    EXPECT_EQ(output(),
              "Disconnected from " + camera() + "\nPlease input '0' to return to the TOP-MENU\n");
    // The loss calls the handler once and prints the hint, since the mode is 1.
    EXPECT_EQ(losses.load(), 1);
    EXPECT_FALSE(device.isConnected());
    EXPECT_FALSE(device.isConnectionOpen());
    EXPECT_TRUE(device.canConnect());

    // After an asked-for disconnect that succeeds, the count of losses stays at 1.
    ASSERT_TRUE(device.connect(0));
    sim::waitForNotifications();
    ASSERT_TRUE(device.disconnect());
    sim::waitForNotifications();
    EXPECT_EQ(losses.load(), 1);
}

// The camera's report of the end of a connection asked to end, delivered
// while the next connect is under way (after the SDK took it, before the
// device took note of it), is that connection's: the new connection goes
// on and nothing is taken for a loss. The handles of the connections that
// have ended are released at the next connect.
TEST_F(DeviceTest, TheEarlierEndReportedDuringTheNextConnectIsThatConnections) {
    // Each connect is answered one simulated second later.
    sim::Timings timings = sim::Timings::instant();
    timings.connectLatency = 1.0;
    sim::setTimings(timings);
    CameraDevice& device = makeDevice();
    std::atomic<int> losses{0};
    device.setConnectionLostHandler([&losses] { ++losses; });
    ASSERT_TRUE(device.connect(0));
    clock_.sleep(1.0);
    sim::waitForNotifications();
    ASSERT_TRUE(device.isConnected());
    // canConnect is true right after an accepted disconnect, before the camera reports the end.
    ASSERT_TRUE(device.disconnect());
    EXPECT_TRUE(device.canConnect());
    // The end is due on the camera's clock, but the simulator runs it only when next called.
    clock_.sleep(1.0); // the end is due; the camera has not run it yet
    out_.str("");
    // Connect runs the camera up to now, which posts the end; it is
    // delivered before Connect's caller goes on.
    sim::setJournalObserver([](const sim::JournalEntry& entry) {
        if (entry.call == "Connect") {
            sim::waitForNotifications();
        }
    });
    ASSERT_TRUE(device.connect(0));
    // The old end prints its disconnection line without the hint and is not counted as a loss.
    EXPECT_EQ(out_.str(), "Disconnected from " + camera() + "\n");
    EXPECT_EQ(losses.load(), 0);
    // The new connection stays pending and open, unharmed by the old end.
    EXPECT_TRUE(device.isConnectionPending());
    EXPECT_TRUE(device.isConnectionOpen());
    clock_.sleep(1.0);
    sim::waitForNotifications();
    EXPECT_TRUE(device.isConnected());
    EXPECT_EQ(losses.load(), 0);
    // Two handles: the ended connection's one and the new one.
    EXPECT_EQ(sim::deviceHandleCount(), 2u);

    // Again and again, each connect before the end of the one before: the
    // handles of the connections that have ended go at the next connect.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(device.disconnect());
        clock_.sleep(1.0);
        ASSERT_TRUE(device.connect(0));
        clock_.sleep(1.0);
        sim::waitForNotifications();
        EXPECT_TRUE(device.isConnected());
        EXPECT_EQ(sim::deviceHandleCount(), 2u);
    }
    sim::setJournalObserver(nullptr);
    EXPECT_EQ(losses.load(), 0);

    ASSERT_TRUE(device.disconnect());
    clock_.sleep(1.0);
    sim::waitForNotifications();
    // Once the last end is delivered the device is idle.
    EXPECT_TRUE(device.isIdle());
    ASSERT_TRUE(device.connect(0));
    // The next connect releases the ended handle, leaving only the new one.
    EXPECT_EQ(sim::deviceHandleCount(), 1u);
    EXPECT_EQ(losses.load(), 0);
}

// Room for pictures: the save folder of the last connection, writable, with
// free space for a picture as large as the largest received so far.
TEST_F(DeviceTest, RoomForPicturesIsTheSaveFoldersFreeSpace) {
    // hasRoomForPictures judges the save folder taken at the last connect, not the current
    // directory.
    CameraDevice& device = makeDevice();
    EXPECT_FALSE(device.hasRoomForPictures()); // no folder yet
    // The save folder is taken at connect, so changing it needs a reconnect.
    const auto reconnect = [&device] {
        sim::waitForNotifications();
        ASSERT_TRUE(device.disconnect());
        sim::waitForNotifications();
        ASSERT_TRUE(device.connect(0));
    };
    ASSERT_TRUE(device.connect(0));
    EXPECT_TRUE(device.hasRoomForPictures());
    {
        // The kernel's folder has no free space.
        WorkingDirectory inside("/sys");
        reconnect();
    }
    // Still false after leaving /sys: the folder of the last connection still counts.
    EXPECT_FALSE(device.hasRoomForPictures());
    // Reconnecting from the temporary directory brings the room back.
    reconnect();
    ASSERT_TRUE(device.hasRoomForPictures());
    // A picture received that is larger than the free space left (a file
    // of that size without its blocks), by far more than other programs free
    // meanwhile.
    const std::filesystem::path picture = std::filesystem::current_path() / "DSC00001.JPG";
    // A one-byte file that is then stretched without writing its blocks.
    std::ofstream(picture).put('x');
    const std::uintmax_t available = std::filesystem::space(picture.parent_path()).available;
    // Larger than the free space by a quarter of it or 1 GiB, whichever is more: with 10 GiB free
    // the file is 12.5 GiB, with 2 GiB free it is 3 GiB.
    std::filesystem::resize_file(picture,
                                 available + std::max<std::uintmax_t>(available / 4, 1u << 30));
    // The notice gives only the file name.
    device.onDownloadComplete(picture.filename().c_str());
    EXPECT_FALSE(device.hasRoomForPictures());
}

// Destroying a connected device releases its handle exactly once.
TEST_F(DeviceTest, DestructionReleasesTheDevice) {
    CameraDevice& device = connectedDevice();
    ASSERT_NE(device.deviceHandle, 0);
    device_.reset();
    EXPECT_EQ(callsOf("ReleaseDevice").size(), 1u);
}

// --- notifications ----------------------------------------------------------------

TEST_F(DeviceTest, ErrorNotificationTexts) {
    // Each error code prints its category and details, the camera line and sometimes a hint; the
    // last three codes print nothing.
    CameraDevice& device = makeDevice();
    const std::string line = camera() + "\n";
    const struct {
        std::uint32_t code;
        std::string text;
    } cases[] = {
        {0x8207, "\n[CAT:Connect] [DETAILS:A connection disconnected]\n" + line},
        {0x8208, "\n[CAT:Connect] [DETAILS:A connection operation timed out]\n" + line +
                     "Please input '0' after Connect camera\n"},
        {0x8303, "\n[CAT:Memory ] [DETAILS:Allocate memory insufficient]\n" + line +
                     "Please input '0' to return to the TOP-MENU\n"},
        {0x8202, ""},
        {0x20025, ""},
        {0x18207, ""},
    };
    for (const auto& c : cases) {
        // Cleared before each code so each case is checked alone.
        out_.str("");
        device.onError(c.code, 0);
        EXPECT_EQ(out_.str(), c.text) << std::hex << c.code;
    }
}

// Pictures the camera reports: received, or not stored by this computer (a
// file error); other errors are not pictures.
TEST_F(DeviceTest, PicturesReportedAreCounted) {
    // Received pictures and storage errors are counted as reported pictures; other errors are not
    // counted at all.
    CameraDevice& device = makeDevice();
    std::vector<std::pair<bool, std::uint32_t>> told;
    // The handler hears of each reported picture with whether it was stored and its error code.
    device.setPictureHandler([&told](const cli::PictureReport& report) {
        told.emplace_back(report.stored, report.error);
    });
    device.onDownloadComplete("DSC0001.JPG");
    device.onError(0x8109, 0); // host storage full
    device.onError(0x8207, 0); // a connection error
    device.onError(0x8111, 0); // cannot write
    device.onDownloadComplete("DSC0002.JPG");
    device.onError(0x8000, 0); // generic
    // Two received plus two storage errors make four reported; the connection and generic errors
    // are left out.
    EXPECT_EQ(device.picturesReceived(), 2u);
    EXPECT_EQ(device.picturesNotStored(), 2u);
    EXPECT_EQ(device.picturesReported(), 4u);
    // The last storage error reported wins.
    EXPECT_EQ(device.lastStorageError(), 0x8111u);
    // Each picture is told to the handler as it is reported.
    EXPECT_EQ(told, (std::vector<std::pair<bool, std::uint32_t>>{
                        {true, 0}, {false, 0x8109}, {false, 0x8111}, {true, 0}}));
}

// What the camera reports of its shutter reaches the device with the
// camera's notifications, and a wait for the exposure's end lasts as long
// as the camera reports it exposing: asked every exposurePoll, it ends at
// the first answer after the exposure.
TEST_F(DeviceTest, TheShootingStatusReachesTheDeviceAndTheExposureEndIsWaitedFor) {
    // With the default timings the camera reports its shutter state through notifications, which
    // arrive only as clock_ moves on.
    CameraDevice& device = connectedDevice();
    sim::setTimings(sim::Timings{});
    sim::setPropertyValue(0x103, 2u << 16 | 1u); // 2 s
    device.loadProperties();
    EXPECT_EQ(device.shootingStatus(), cli::ShootingStatus::ready);
    const double pressed = clock_.now();
    // Pressing starts a two-second exposure.
    ASSERT_EQ(device.captureImage().outcome, cli::ShotOutcome::taken);
    sim::waitForNotifications();
    EXPECT_EQ(device.shootingStatus(), cli::ShootingStatus::exposing);
    // Polls every exposurePoll until the camera no longer reports exposing, so it returns within
    // one poll after the exposure ends.
    const double waited = device.waitForExposureEnd();
    EXPECT_GE(clock_.now(), pressed + 2.0);
    EXPECT_LT(clock_.now(), pressed + 2.0 + CameraDevice::exposurePoll);
    // The wait is counted from the shutter release, 0.035 s after the press: if the wait ends 2.02
    // s after the press, it returns 1.985.
    EXPECT_NEAR(waited, clock_.now() - pressed - 0.035, 1e-9);
    EXPECT_EQ(device.shootingStatus(), cli::ShootingStatus::busy) << "the picture is written";
    // The picture is written within 0.1 s, after which the camera is ready again.
    clock_.sleep(0.1);
    sim::waitForNotifications();
    EXPECT_EQ(device.shootingStatus(), cli::ShootingStatus::ready);
    // With the camera ready the wait returns 0 without pausing.
    EXPECT_EQ(device.waitForExposureEnd(), 0.0);
}

// Pictures one press takes in a drive mode of the camera's list.
TEST_F(DeviceTest, PicturesPerPressFollowTheDriveMode) {
    // picturesPerPress takes an index into the camera's drive-mode list; the expected counts
    // follow the case comments.
    CameraDevice& device = connectedDevice();
    const struct {
        std::uint64_t mode;
        std::int32_t pictures;
    } cases[] = {
        {0x1, 1},     // single
        {0x10001, 1}, // continuous: as many as the press lasts
        {0x40301, 3}, // continuous bracket, 3 pictures
        {0x40305, 5}, {0x40303, 9}, {0x40310, 5}, {0x50005, 1}, // single bracket: one a press
        {0x40399, 1},                                           // no name
    };
    // The cases' modes in order become the camera's list, so case i is list index i.
    std::vector<std::uint64_t> modes;
    for (const auto& c : cases) {
        modes.push_back(c.mode);
    }
    sim::setPropertyValues(0x10E, modes);
    sim::setPropertyValue(0x10E, 0x40305);
    device.loadProperties();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(device.picturesPerPress(std::int32_t(i)), cases[i].pictures)
            << hex(cases[i].mode);
    }
    // Without an index it uses the current mode, 0x40305, which gives 5.
    EXPECT_EQ(device.picturesPerPress(), 5) << "the current mode";
    // One past the list's end gives 1.
    EXPECT_EQ(device.picturesPerPress(std::int32_t(std::size(cases))), 1) << "outside the list";
}

// Three codes share the same text, the disconnection warning names the camera, and the last three
// codes print nothing.
TEST_F(DeviceTest, WarningNotificationTexts) {
    CameraDevice& device = makeDevice();
    const std::string unavailable =
        "\nThe camera is in a condition where it cannot transfer content.\n\n"
        "Please input '0' to return to the TOP-MENU and connect again.\n";
    const struct {
        std::uint32_t code;
        std::string text;
    } cases[] = {
        {0x2001F, unavailable},
        {0x20020, unavailable},
        {0x20021, unavailable},
        {0x20022, "\nContent transfer mode canceled.\nIf you want to continue content transfer, "
                  "input '0' to return to the TOP-MENU and connect again.\n\n"},
        {0x20002, "Device Disconnected. Reconnecting... " + camera() + "\n"},
        {0x2001E, ""},
        {0x20023, ""},
        {0x8207, ""},
    };
    for (const auto& c : cases) {
        out_.str("");
        device.onWarning(c.code, 0);
        EXPECT_EQ(out_.str(), c.text) << std::hex << c.code;
    }
}

// The same warning text arrives when the simulator sends it through the library.
TEST_F(DeviceTest, InjectedWarningArrivesThroughTheLibrary) {
    connectedDevice();
    sim::injectWarning(0x20002);
    EXPECT_EQ(output(), "Device Disconnected. Reconnecting... " + camera() + "\n");
}

// Transfer notices print the handle in hex; a null file name prints as empty, and an unknown
// notice code is printed with the handle.
TEST_F(DeviceTest, ContentsTransferTexts) {
    CameraDevice& device = makeDevice();
    const struct {
        std::uint32_t notice;
        const char* fileName;
        std::string text;
    } cases[] = {
        {0x20025, "DSC0001.JPG", "[START] Contents Handle: 0x 1a2b\n"},
        {0x20026, "DSC0001.JPG", "[COMPLETE] Contents Handle: 0x1a2b, File: DSC0001.JPG\n"},
        {0x20026, nullptr, "[COMPLETE] Contents Handle: 0x1a2b, File: \n"},
        {0x8C05, "x",
         "[-] Content transfer failure. handle: 0x1a2b\n"
         "    -> [CAT:Content] [DETAILS:Content transfer failed]\n"},
        {0x20099, "x", "[-] Content transfer failure. 0x20099, handle: 0x1a2b\n"},
    };
    for (const auto& c : cases) {
        out_.str("");
        device.onContentsTransfer(c.notice, 0x1A2B, c.fileName);
        EXPECT_EQ(out_.str(), c.text) << std::hex << c.notice;
    }
}

// A null download name prints an empty name; the first two ignored notices print nothing.
TEST_F(DeviceTest, DownloadAndIgnoredNotices) {
    CameraDevice& device = makeDevice();
    device.onDownloadComplete("DSC0002.ARW");
    device.onDownloadComplete(nullptr);
    device.onIgnoredNoticeA();
    device.onIgnoredNoticeB();
    EXPECT_EQ(out_.str(), "Complete download. File: DSC0002.ARW\nComplete download. File: \n");

    out_.str("");
    // The stream is left in hexadecimal to see whether the third ignored notice puts it back.
    out_ << std::hex;
    device.onIgnoredNoticeC(); // back to decimal numbers
    out_ << 255;
    // After the call 255 prints as decimal, so the notice set the stream back to decimal.
    EXPECT_EQ(out_.str(), "255");
}

// --- property cache -----------------------------------------------------------------

TEST_F(DeviceTest, RuleAKeepsTheListWhenTheCameraOffersNone) {
    // Rule A: an empty offered list keeps the cached one; any other list replaces it.
    CameraDevice& device = connectedDevice();
    sim::setPropertyValues(0x100, {280, 400, 560});
    device.loadProperties();
    EXPECT_EQ(device.cacheSnapshot().fNumber.possible, (std::vector<std::uint16_t>{280, 400, 560}));

    sim::setPropertyValues(0x100, {});
    device.loadProperties();
    EXPECT_EQ(device.cacheSnapshot().fNumber.possible, (std::vector<std::uint16_t>{280, 400, 560}));

    sim::setPropertyValues(0x100, {800, 1100, 1600});
    device.loadProperties();
    EXPECT_EQ(device.cacheSnapshot().fNumber.possible,
              (std::vector<std::uint16_t>{800, 1100, 1600}));
}

// Rule B: a new list of the same length as the cached one is ignored; another length replaces it.
TEST_F(DeviceTest, RuleBKeepsAListOfTheSameLength) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValues(0x11A, {1, 2});
    device.loadProperties();
    const auto before = device.cacheSnapshot().positionKeySetting.possible;

    // A list of two values other than {1, 2}, the same length as the cached one.
    sim::setPropertyValues(0x11A, {before.size() == 2 ? 7u : 1u, 8});
    device.loadProperties();
    EXPECT_EQ(device.cacheSnapshot().positionKeySetting.possible, before);

    sim::setPropertyValues(0x11A, {1, 2, 3});
    device.loadProperties();
    EXPECT_EQ(device.cacheSnapshot().positionKeySetting.possible,
              (std::vector<std::uint16_t>{1, 2, 3}));
}

// One refresh reads the current value, the writable flag and the full list at 32 bits, so
// 0x01000000 | 3200 survives unchanged.
TEST_F(DeviceTest, RefreshReadsCurrentWritableAndWidth) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValue(0x104, 0x01000000 | 3200);
    sim::setPropertyWritable(0x104, true);
    sim::setPropertyValues(0x104, {100, 0x00FFFFFF, 0x01000000 | 3200});
    device.loadProperties();
    const cli::PropertyCache cache = device.cacheSnapshot();
    EXPECT_TRUE(cache.isoSensitivity.writable);
    EXPECT_EQ(cache.isoSensitivity.current, 0x01000000u | 3200);
    EXPECT_EQ(cache.isoSensitivity.possible,
              (std::vector<std::uint32_t>{100, 0x00FFFFFF, 0x01000000 | 3200}));
}

// One cached list through a sequence of refreshes: {9}, {1, 2, 3}, {4, 5, 6}
// and no values. The camera packs the values at the property's width, so a
// wrong width in the cache reads a different number of values.
template <typename T>
void checkListRule(CameraDevice& device, std::uint32_t code,
                   cli::CachedProperty<T> cli::PropertyCache::*entry, bool sameLengthKept) {
    SCOPED_TRACE(hex(code));
    // Sets the camera's list for the code, refreshes, and returns the cached list for that entry.
    auto refresh = [&](const std::vector<std::uint64_t>& values) {
        sim::setPropertyValues(code, values);
        device.loadProperties();
        return (device.cacheSnapshot().*entry).possible;
    };
    // The list starts from one value, so the next list of three differs in length.
    refresh({9});
    // A new length replaces the list under either rule.
    EXPECT_EQ(refresh({1, 2, 3}), (std::vector<T>{1, 2, 3}));
    // Same length: rule B keeps {1, 2, 3}, rule A takes {4, 5, 6}.
    EXPECT_EQ(refresh({4, 5, 6}),
              sameLengthKept ? (std::vector<T>{1, 2, 3}) : (std::vector<T>{4, 5, 6}));
    // No values: rule A keeps the last list, rule B takes the empty list since its length differs.
    EXPECT_EQ(refresh({}), sameLengthKept ? std::vector<T>{} : (std::vector<T>{4, 5, 6}));
}

TEST_F(DeviceTest, EveryListKeepsItsWidthAndRule) {
    CameraDevice& d = connectedDevice();
    using cli::PropertyCache;
    const bool A = false; // replaced unless the camera offers no values
    const bool B = true;  // replaced unless the number of values is unchanged
    checkListRule(d, 0x100, &PropertyCache::fNumber, A);
    checkListRule(d, 0x104, &PropertyCache::isoSensitivity, A);
    checkListRule(d, 0x103, &PropertyCache::shutterSpeed, A);
    checkListRule(d, 0x11A, &PropertyCache::positionKeySetting, B);
    checkListRule(d, 0x105, &PropertyCache::exposureProgramMode, A);
    checkListRule(d, 0x10E, &PropertyCache::stillCaptureMode, A);
    checkListRule(d, 0x109, &PropertyCache::focusMode, A);
    checkListRule(d, 0x113, &PropertyCache::focusArea, A);
    checkListRule(d, 0x508, &PropertyCache::liveViewImageQuality, A);
    checkListRule(d, 0x70B, &PropertyCache::mediaSlot1FullFormatEnableStatus, B);
    checkListRule(d, 0x70E, &PropertyCache::mediaSlot2FullFormatEnableStatus, B);
    checkListRule(d, 0x721, &PropertyCache::mediaSlot1QuickFormatEnableStatus, B);
    checkListRule(d, 0x722, &PropertyCache::mediaSlot2QuickFormatEnableStatus, B);
    checkListRule(d, 0x108, &PropertyCache::whiteBalance, A);
    checkListRule(d, 0x509, &PropertyCache::customWbStandbyOperation, B);
    checkListRule(d, 0x50A, &PropertyCache::customWbStandbyCancelOperation, B);
    checkListRule(d, 0x71C, &PropertyCache::customWbCaptureOperation, A);
    checkListRule(d, 0x719, &PropertyCache::customWbExecutionState, B);
    checkListRule(d, 0x71E, &PropertyCache::zoomOperationStatus, B);
    checkListRule(d, 0x125, &PropertyCache::zoomSettingType, A);
    checkListRule(d, 0x720, &PropertyCache::zoomTypeStatus, B);
    checkListRule(d, 0x126, &PropertyCache::zoomOperation, B);
    checkListRule(d, 0x724, &PropertyCache::zoomSpeedRange, A);
    checkListRule(d, 0x134, &PropertyCache::zoomAndFocusPresetSave, A);
    checkListRule(d, 0x135, &PropertyCache::zoomAndFocusPresetLoad, A);
    checkListRule(d, 0x50C, &PropertyCache::zoomSpeedType, A);
    checkListRule(d, 0x11F, &PropertyCache::nearFar, A);

    // The preset lists keep no current value, whatever the camera answers.
    sim::setPropertyValue(0x134, 2);
    sim::setPropertyValue(0x135, 3);
    d.loadProperties();
    // Both stay 0 even though the camera reports 2 and 3.
    EXPECT_EQ(d.cacheSnapshot().zoomAndFocusPresetSave.current, 0);
    EXPECT_EQ(d.cacheSnapshot().zoomAndFocusPresetLoad.current, 0);
}

// Both quick-format flags are cleared on every refresh, whatever codes it covers and even when it
// fails.
TEST_F(DeviceTest, EveryRefreshClearsTheQuickFormatFlags) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyWritable(0x721, true);
    sim::setPropertyWritable(0x722, true);
    device.loadProperties();
    ASSERT_TRUE(device.cacheSnapshot().mediaSlot1QuickFormatEnableStatus.writable);
    ASSERT_TRUE(device.cacheSnapshot().mediaSlot2QuickFormatEnableStatus.writable);
    const cli::PropertyCache before = device.cacheSnapshot();

    // A refresh of other codes leaves them alone but clears both flags.
    sim::setPropertyValue(0x104, 0x00FFFFFF);
    sim::setPropertyValues(0x100, {350, 400});
    // Refreshes only code 0x100.
    std::uint32_t codes[] = {0x100};
    device.loadProperties(1, codes);
    const cli::PropertyCache after = device.cacheSnapshot();
    EXPECT_FALSE(after.mediaSlot1QuickFormatEnableStatus.writable);
    EXPECT_FALSE(after.mediaSlot2QuickFormatEnableStatus.writable);
    // The ISO value was not refreshed, so it keeps its earlier value though the camera's changed.
    EXPECT_EQ(after.isoSensitivity.current, before.isoSensitivity.current);
    EXPECT_EQ(after.fNumber.possible, (std::vector<std::uint16_t>{350, 400}));

    // A failed refresh clears them too and changes nothing else.
    sim::setPropertyValues(0x100, {560});
    // The list becomes {560} before the failure.
    device.loadProperties();
    // No count is given, so every following GetDeviceProperties call fails.
    sim::failCall("GetDeviceProperties", SCRSDK::CrError_Adaptor_DeviceBusy);
    clearOutput();
    sim::setPropertyValues(0x100, {800, 900});
    device.loadProperties();
    EXPECT_EQ(out_.str(), "Failed to get device properties.\n");
    // The failed refresh keeps {560} rather than the camera's {800, 900}.
    EXPECT_EQ(device.cacheSnapshot().fNumber.possible, (std::vector<std::uint16_t>{560}));
}

// printOperatingMode reads property 0x725, stores it in operatingMode and the cache, prints one
// line and returns the value.
TEST_F(DeviceTest, OperatingModeFollowsItsProperty) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValue(0x725, 2);
    EXPECT_EQ(device.printOperatingMode(), 2);
    EXPECT_EQ(device.operatingMode.load(), 2);
    EXPECT_EQ(device.cacheSnapshot().operatingMode.current, 2u);
    sim::setPropertyValue(0x725, 1);
    EXPECT_EQ(device.printOperatingMode(), 1);
    // One line per call, in order: mode 2, then mode 1, with the text exactly as printed.
    EXPECT_EQ(output(), "Remote Control Mode\nContets Transfer Mode\n");
}

// The maps are built from the cache: six exposure keys and two drive-mode keys.
TEST_F(DeviceTest, ValueDictionariesFollowTheCache) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValues(0x100, {350, 560, 1100});
    sim::setPropertyValue(0x100, 560);
    sim::setPropertyValues(0x104, {100, 0x00FFFFFF});
    sim::setPropertyValue(0x104, 100);
    sim::setPropertyValues(0x103, {0, 1u << 16 | 250, 25u << 16 | 10});
    sim::setPropertyValue(0x103, 25u << 16 | 10);
    sim::setPropertyValues(0x10E, {0x1, 0x40301, 0x12345});
    sim::setPropertyValue(0x10E, 0x40301);

    const QVariantMap exposure = device.exposureValues();
    EXPECT_EQ(exposure.size(), 6);
    EXPECT_EQ(exposure.value("aperture_values").toStringList(),
              (QStringList{"F3.5", "F5.6", "F11"}));
    EXPECT_EQ(exposure.value("aperture_current_value").toString(), "F5.6");
    EXPECT_EQ(exposure.value("iso_values").toStringList(), (QStringList{"ISO 100", "ISO AUTO"}));
    EXPECT_EQ(exposure.value("iso_current_value").toString(), "ISO 100");
    EXPECT_EQ(exposure.value("shutter_speed_values").toStringList(),
              (QStringList{"Bulb", "1/250", "2.5\""}));
    EXPECT_EQ(exposure.value("shutter_speed_current_value").toString(), "2.5\"");

    const QVariantMap modes = device.stillCaptureModeValues();
    EXPECT_EQ(modes.size(), 2);
    EXPECT_EQ(modes.value("still_capture_mode_values").toStringList(),
              (QStringList{"CrDrive_Single", "CrDrive_Continuous_Bracket_03Ev_3pics", ""}));
    EXPECT_EQ(modes.value("current_still_capture_mode_value").toString(),
              "CrDrive_Continuous_Bracket_03Ev_3pics");
}

// The cache follows the camera through its notifications alone: nothing
// here refreshes it by hand.
TEST_F(DeviceTest, ChangesOnTheCameraBodyReachTheCacheThroughTheirNotification) {
    // Changes on the camera body reach the cache only with their notifications, which come after a
    // delay on clock_.
    CameraDevice& device = connectedDevice();
    const cli::PropertyCache before = device.cacheSnapshot();
    sim::setTimings(sim::Timings{});
    sim::changeListOnBody(0x100, {350, 400});
    sim::changeOnBody(0x104, 400);
    sim::waitForNotifications();
    // Before the delay has passed the cache still holds the old values.
    EXPECT_EQ(device.cacheSnapshot().fNumber.possible, before.fNumber.possible);
    EXPECT_EQ(device.cacheSnapshot().isoSensitivity.current, before.isoSensitivity.current);
    // 0.03 s is enough for the default notification delay.
    clock_.sleep(0.03);
    sim::waitForNotifications();
    EXPECT_EQ(device.cacheSnapshot().fNumber.possible, (std::vector<std::uint16_t>{350, 400}));
    EXPECT_EQ(device.cacheSnapshot().isoSensitivity.current, 400u);
}

// Index 2 in {0x1, 0x30002, 0x40305} is 0x40305; the cache shows it only once the change's
// notification arrives.
TEST_F(DeviceTest, ADriveModeWriteReachesTheCacheThroughItsNotification) {
    CameraDevice& device = connectedDevice();
    sim::setTimings(sim::Timings{});
    sim::setPropertyValues(0x10E, {0x1, 0x30002, 0x40305});
    device.setStillCaptureMode(2);
    sim::waitForNotifications();
    EXPECT_EQ(device.cacheSnapshot().stillCaptureMode.current, 1u) << "not applied yet";
    clock_.sleep(0.03);
    sim::waitForNotifications();
    EXPECT_EQ(device.cacheSnapshot().stillCaptureMode.current, 0x40305u);
    // The write also set the priority key setting to 2.
    EXPECT_EQ(device.cacheSnapshot().positionKeySetting.current, 2u);
}

// --- property writes ----------------------------------------------------------------

TEST_F(DeviceTest, SettersWriteCodeValueAndType) {
    // Each setter writes the value at its index in the cached list, or nothing when the index is
    // out of range.
    CameraDevice& device = connectedDevice();
    sim::setPropertyValues(0x100, {350, 560, 1100});
    sim::setPropertyValues(0x104, {100, 200, 0x00FFFFFF});
    sim::setPropertyValues(0x103, {1u << 16 | 250, 1u << 16 | 125});
    // Refreshed so the cache holds the lists the setters index into.
    device.loadProperties();
    sim::clearJournal();

    // Index 1 of the aperture list {350, 560, 1100} writes 560, and index -1 or 3 writes nothing.
    const struct {
        const char* name;
        std::function<void()> action;
        std::string expected; // "" when nothing is written
    } cases[] = {
        {"aperture 1", [&] { device.setApertureIndex(1); }, writeArgs(0x100, 560, 0x2002)},
        {"aperture 2", [&] { device.setApertureIndex(2); }, writeArgs(0x100, 1100, 0x2002)},
        {"aperture -1", [&] { device.setApertureIndex(-1); }, ""},
        {"aperture 3", [&] { device.setApertureIndex(3); }, ""},
        {"iso 2", [&] { device.setIsoIndex(2); }, writeArgs(0x104, 0x00FFFFFF, 0x2003)},
        {"iso 3", [&] { device.setIsoIndex(3); }, ""},
        {"shutter 1", [&] { device.setShutterSpeedIndex(1); },
         writeArgs(0x103, 1u << 16 | 125, 0x2003)},
        {"shutter 2", [&] { device.setShutterSpeedIndex(2); }, ""},
        {"focus +3", [&] { device.stepFocus(3); }, writeArgs(0x11F, 3, 0x2003)},
        {"focus -3", [&] { device.stepFocus(-3); },
         writeArgs(0x11F, 0xFFFFFFFFFFFFFFFDull, 0x2003)},
        {"quality low", [&] { device.setLiveViewQualityLow(); }, writeArgs(0x508, 0, 0x2002)},
        {"quality high", [&] { device.setLiveViewQualityHigh(); }, writeArgs(0x508, 1, 0x2002)},
    };
    // The journal is cleared before each case, so only that case's writes are compared.
    for (const auto& c : cases) {
        sim::clearJournal();
        c.action();
        const std::vector<std::string> expected =
            c.expected.empty() ? std::vector<std::string>{}
                               : std::vector<std::string>{"SetDeviceProperty " + c.expected};
        EXPECT_EQ(commands(), expected) << c.name;
    }
    // None of the setters printed anything.
    EXPECT_EQ(output(), "");
}

// The magnifier value packs the ratio above bit 32, x in bits 16 to 31 and y in bits 0 to 15.
class FocusMagnifierTest : public DeviceTest {
protected:
    // position(20, 0x300, 0x10) is 0x0000001403000010.
    static constexpr std::uint64_t position(std::uint64_t ratio, std::uint16_t x, std::uint16_t y) {
        return ratio << 32 | std::uint64_t{x} << 16 | y;
    }
    void SetUp() override {
        DeviceTest::SetUp();
        connectedDevice();
        // The camera offers the ratios 10, 20 and 50.
        sim::setPropertyValues(0x11D, {position(10, 0, 0), position(20, 0, 0), position(50, 0, 0)});
        sim::setPropertyValue(0x11D, position(20, 0x0300, 0x0010));
        sim::clearJournal();
    }
    // Written with type 0x0004, not the type the other setters use.
    std::vector<std::string> magnifierWrite(std::uint64_t value) {
        return {"SetDeviceProperty " + writeArgs(0x11D, value, 0x0004)};
    }
};

// Each move starts from ratio 20 at x 0x300, y 0x10.
TEST_F(FocusMagnifierTest, RatioAndPosition) {
    // Index -1 keeps the ratio; dx and dy are subtracted: 0x300 - 0x100 = 0x200 and 0x10 - (-0x10)
    // = 0x20.
    const struct {
        std::int32_t ratioIndex, dx, dy;
        std::uint64_t written; // 0: nothing written
    } cases[] = {
        {-1, 0, 0, position(20, 0x0300, 0x0010)},
        {-1, 0x100, -0x10, position(20, 0x0200, 0x0020)},
        {2, 0, 0, position(50, 0x0300, 0x0010)},
        {0, 5, 5, position(10, 0x02FB, 0x000B)},
        {3, 0, 0, 0}, // outside the offered list
        // Each half wraps within 16 bits and leaves the other alone.
        {-1, 0, 0x11, position(20, 0x0300, 0xFFFF)},
        {-1, 0x301, 0, position(20, 0xFFFF, 0x0010)},
        {-1, -0xFD00, 0, position(20, 0x0000, 0x0010)},
    };
    for (const auto& c : cases) {
        // Reset before each case so every move starts from the same value.
        sim::setPropertyValue(0x11D, position(20, 0x0300, 0x0010));
        sim::clearJournal();
        device_->setFocusMagnifier(c.ratioIndex, c.dx, c.dy);
        const auto expected =
            c.written == 0 ? std::vector<std::string>{} : magnifierWrite(c.written);
        EXPECT_EQ(commands(), expected) << c.ratioIndex << ' ' << c.dx << ' ' << c.dy;
    }
}

// A failure of either read stops the move with its own line and writes nothing.
TEST_F(FocusMagnifierTest, LibraryFailuresEndWithoutWriting) {
    sim::failCall("GetDeviceProperties", SCRSDK::CrError_Adaptor_DeviceBusy, 1);
    clearOutput();
    device_->setFocusMagnifier(-1, 0, 0);
    EXPECT_EQ(output(), "GetDeviceProperties FAILED\n");

    sim::failCall("GetLiveViewProperties", SCRSDK::CrError_Adaptor_DeviceBusy, 1);
    clearOutput();
    device_->setFocusMagnifier(-1, 0, 0);
    EXPECT_EQ(output(), "GetLiveViewProperties FAILED\n");
    EXPECT_TRUE(commands().empty());
}

// --- shutter commands ------------------------------------------------------------------

// One list of what the device did, in the order it happened: its property
// writes and shutter commands (from the library's journal), its pauses (from
// the clock) and its output lines (download notices left out: they come
// from the library's thread at no fixed place).
class DeviceTraceTest : public DeviceTest {
protected:
    // Both the device's output buffer and its clock, putting lines and pauses into one ordered
    // list with the journal's writes and commands.
    class Trace : public std::streambuf, public platform::Clock {
    public:
        void add(const std::string& event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        }
        std::vector<std::string> take() {
            std::lock_guard lock(mutex_);
            return std::exchange(events_, {});
        }
        // The clock: pauses take no time but are listed.
        double now() override {
            std::lock_guard lock(mutex_);
            return now_;
        }
        // Records "sleep N" in the stream's default format, such as "sleep 0.035" or "sleep 5";
        // negative pauses add no time.
        void sleep(double seconds) override {
            std::ostringstream text;
            text << "sleep " << seconds;
            add(text.str());
            std::lock_guard lock(mutex_);
            now_ += seconds > 0 ? seconds : 0;
        }
        void async(std::function<void()> block) override { block(); }

    protected:
        // The buffer has no storage, so each character arrives here; a line is recorded at its
        // newline unless it is a download notice.
        int overflow(int c) override {
            if (c == '\n') {
                if (line_.rfind("Complete download. File: ", 0) != 0) {
                    add("out " + line_);
                }
                line_.clear();
            } else if (c != traits_type::eof()) {
                line_ += static_cast<char>(c);
            }
            return c;
        }

    private:
        std::mutex mutex_;
        std::vector<std::string> events_;
        std::string line_;
        double now_ = 0;
    };

    // The device connects writing to out_ and pausing on clock_; only then are its output and
    // clock switched to the trace.
    void SetUp() override {
        DeviceTest::SetUp();
        sim::setTimeSource([this] { return trace_.now(); });
        connectedDevice();
        device_->setOutput(traceOut_);
        device_->setClock(trace_);
        // Entries from the library's threads are skipped; a command with parameter 1 is the press
        // and any other command the release.
        sim::setJournalObserver([this](const sim::JournalEntry& entry) {
            if (entry.onLibraryThread) {
                return;
            }
            if (entry.call == "SendCommand") {
                trace_.add(entry.args == "command=0 param=1" ? "press" : "release");
            } else if (entry.call == "SetDeviceProperty") {
                // "code=0x103 value=0x0 type=0x2003" -> "set 0x103=0x0"
                std::istringstream args(entry.args);
                std::string code, value;
                args >> code >> value;
                // Drops "code=" (5 characters) and "value=" (6 characters).
                trace_.add("set " + code.substr(5) + "=" + value.substr(6));
            }
        });
    }
    // The device goes back to the base stream and clock, so what it writes or waits for while
    // destroyed in DeviceTest::TearDown does not reach the trace.
    void TearDown() override {
        sim::setJournalObserver(nullptr);
        device_->setOutput(out_);
        device_->setClock(clock_);
        DeviceTest::TearDown();
    }

    Trace trace_;
    // Declared after trace_, so the buffer exists when the stream is built.
    std::ostream traceOut_{&trace_};
};

// A press and release around each shot; bulb first writes 0 to 0x103 and then holds for the given
// seconds, with no pause when they are 0 or fewer.
TEST_F(DeviceTraceTest, ShutterCommandsPressHoldAndRelease) {
    const struct {
        const char* name;
        std::function<void(CameraDevice&)> action;
        std::vector<std::string> events;
    } cases[] = {
        {"image", [](CameraDevice& d) { d.captureImage(); }, {"press", "sleep 0.035", "release"}},
        // Held until the camera reports its burst shot: at once, for a
        // camera that takes no time.
        {"long press", [](CameraDevice& d) { d.captureLongPress(3); }, {"press", "release"}},
        {"bulb 5",
         [](CameraDevice& d) { d.captureBulb(5); },
         {"set 0x103=0x0", "press", "sleep 5", "release"}},
        {"bulb 0",
         [](CameraDevice& d) { d.captureBulb(0); },
         {"set 0x103=0x0", "press", "release"}},
        {"bulb -2",
         [](CameraDevice& d) { d.captureBulb(-2); },
         {"set 0x103=0x0", "press", "release"}},
    };
    for (const auto& c : cases) {
        // Discards earlier events so each case sees only its own.
        trace_.take();
        c.action(*device_);
        EXPECT_EQ(trace_.take(), c.events) << c.name;
    }
}

// Bracket index 1: priority key, mode 0x40305, a second's pause, one press, another second, then
// back to mode 0x1.
TEST_F(DeviceTraceTest, BracketShootsOnceAndReturnsToSingle) {
    // Set quietly, so that only the bracket's own refresh shows the new list.
    sim::setPropertyValues(0x10E, {0x1, 0x40305, 0x50001});
    trace_.take();
    device_->captureBracket(1);
    EXPECT_EQ(trace_.take(), (std::vector<std::string>{
                                 "out Capture image...",
                                 "out Bracketed Shooting",
                                 "set 0x11a=0x2",
                                 "out Priority Key setting SUCCESS",
                                 "out Capture Mode index1",
                                 "set 0x10e=0x40305",
                                 "out Still Capture Mode setting SUCCESS",
                                 "sleep 1",
                                 "out Shutter down",
                                 "press",
                                 "out Shutter up",
                                 "release",
                                 "sleep 1",
                                 "set 0x10e=0x1",
                                 "out Still Capture Mode setting SUCCESS",
                             }));
}

// A refused priority key write stops the bracket at once: no pause, no shot and the mode
// untouched.
TEST_F(DeviceTest, BracketStopsWhenThePriorityKeyIsRefused) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValues(0x10E, {0x1, 0x40301});
    const std::uint64_t mode = sim::propertyValue(0x10E);
    sim::failPropertyWrite(0x11A, SCRSDK::CrError_Api_InvalidCalled);
    sim::clearJournal();
    device.captureBracket(1);
    EXPECT_TRUE(clock_.sleeps().empty());
    EXPECT_TRUE(callsOf("SendCommand").empty());
    EXPECT_EQ(commands().size(), 1u); // only the refused priority write
    EXPECT_EQ(sim::propertyValue(0x10E), mode);
    EXPECT_EQ(output(), "Capture image...\nBracketed Shooting\nPriority Key setting FAILED\n");
}

// Index 2 is outside the two-mode list: the priority key is written, then the bracket stops
// without a mode write or a shot.
TEST_F(DeviceTest, BracketWithAModeOutsideTheListTakesNoShot) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValues(0x10E, {0x1, 0x40301});
    sim::clearJournal();
    device.captureBracket(2);
    EXPECT_TRUE(callsOf("SendCommand").empty());
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"SetDeviceProperty " + writeArgs(0x11A, 2, 0x2003)}));
    EXPECT_EQ(output(), "Capture image...\nBracketed Shooting\nPriority Key setting SUCCESS\n");
}

// A refused mode write ends the bracket before any press.
TEST_F(DeviceTest, BracketReportsARefusedDriveMode) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyValues(0x10E, {0x1, 0x40301});
    sim::failPropertyWrite(0x10E, SCRSDK::CrError_Adaptor_DeviceBusy, 1);
    device.captureBracket(1);
    EXPECT_TRUE(callsOf("SendCommand").empty());
    EXPECT_EQ(output(), "Capture image...\nBracketed Shooting\nPriority Key setting SUCCESS\n"
                        "Capture Mode index1\nStill Capture Mode setting FAILED\n");
}

// setStillCaptureMode writes the priority key and then the mode at the index;
// resetStillCaptureMode writes the priority key and then mode 1.
TEST_F(DeviceTest, SetAndResetStillCaptureMode) {
    CameraDevice& device = connectedDevice();
    // Set quietly, and unlike the default list, so that only the command's
    // own refresh finds the mode it writes.
    sim::setPropertyValues(0x10E, {0x1, 0x30002});
    sim::clearJournal();
    device.setStillCaptureMode(1);
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"SetDeviceProperty " + writeArgs(0x11A, 2, 0x2003),
                                        "SetDeviceProperty " + writeArgs(0x10E, 0x30002, 0x2003)}));
    EXPECT_EQ(output(), "Set capture mode...\nPriority Key setting SUCCESS\nCapture Mode index1\n"
                        "Still Capture Mode setting SUCCESS\n");

    clearOutput();
    sim::clearJournal();
    device.resetStillCaptureMode();
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"SetDeviceProperty " + writeArgs(0x11A, 2, 0x2003),
                                        "SetDeviceProperty " + writeArgs(0x10E, 1, 0x2003)}));
    EXPECT_EQ(output(), "Priority Key setting SUCCESS\nStill Capture Mode setting SUCCESS\n");

    clearOutput();
    // A refused priority key ends the reset with no mode write and no pause.
    sim::failPropertyWrite(0x11A, SCRSDK::CrError_Api_InvalidCalled, 1);
    device.resetStillCaptureMode();
    EXPECT_EQ(output(), "Priority Key setting FAILED\n");
    EXPECT_TRUE(clock_.sleeps().empty());
}

// --- live view ------------------------------------------------------------------------

TEST_F(DeviceTest, EnableLiveViewBeforeAnyRefresh) {
    // Before any refresh the cache does not know 0x706 is writable, so nothing is written and no
    // read is made.
    CameraDevice& device = makeDevice();
    sim::setPropertyWritable(0x706, true);
    device.enableLiveView();
    EXPECT_EQ(output(), "Live View Status is not writable\n");
    EXPECT_TRUE(commands().empty());
    EXPECT_TRUE(callsOf("GetDeviceProperties").empty());
}

// Writes 2 to 0x706 and reports the status the camera now holds, as formatLiveViewStatus prints
// it.
TEST_F(DeviceTest, EnableLiveViewWritesAndReportsTheStatus) {
    CameraDevice& device = connectedDevice();
    sim::setPropertyWritable(0x706, true);
    device.loadProperties();
    sim::clearJournal();
    clearOutput();
    device.enableLiveView();
    EXPECT_EQ(commands(),
              (std::vector<std::string>{"SetDeviceProperty " + writeArgs(0x706, 2, 0x0001)}));
    EXPECT_EQ(output(),
              "LiveView Enabled: " +
                  cli::formatLiveViewStatus(static_cast<std::uint16_t>(sim::propertyValue(0x706))) +
                  "\n");
}

// A frame starts with FF D8, the JPEG start-of-image marker, and nothing is printed.
TEST_F(DeviceTest, FetchesALiveViewFrame) {
    CameraDevice& device = connectedDevice();
    const std::optional<QByteArray> frame = device.fetchLiveViewImage();
    ASSERT_TRUE(frame.has_value());
    ASSERT_GT(frame->size(), 4);
    EXPECT_EQ(static_cast<unsigned char>(frame->at(0)), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(frame->at(1)), 0xD8);
    EXPECT_EQ(output(), "");
}

// Each stage of the fetch prints its own failure and returns no frame; an unknown error of the
// last stage prints nothing.
TEST_F(DeviceTest, LiveViewFailuresAnswerNone) {
    CameraDevice& device = connectedDevice();
    const struct {
        const char* call;
        SCRSDK::CrError code;
        std::string text;
    } cases[] = {
        {"GetLiveViewProperties", 0x8402, "GetLiveView FAILED 1: 8402\n"},
        {"GetLiveViewImageInfo", 0x8402, "GetLiveView FAILED 2\n"},
        // Success without a buffer size: nothing to fetch into.
        {"GetLiveViewImageInfo", 0, "GetLiveView FAILED 3\n"},
        {"GetLiveViewImage", 0x8303, "Warning. GetLiveView Memory insufficient\n"},
        {"GetLiveViewImage", 0x20017, "Warning. GetLiveView Frame NotUpdate\n"},
        {"GetLiveViewImage", 0x8000, ""},
    };
    for (const auto& c : cases) {
        clearOutput();
        // Fails only once, so the next fetch comes through again.
        sim::failCall(c.call, c.code, 1);
        EXPECT_FALSE(device.fetchLiveViewImage().has_value()) << c.call << ' ' << c.code;
        EXPECT_EQ(output(), c.text) << c.call << ' ' << c.code;
    }
    // The next frame comes through again.
    EXPECT_TRUE(device.fetchLiveViewImage().has_value());
}

// Without a connection each command fails, prints its failure line and returns an empty result.
TEST_F(DeviceTest, CommandsWithoutAConnectionFailCleanly) {
    CameraDevice& device = makeDevice();
    device.loadProperties();
    device.setApertureIndex(0);
    device.setFocusMagnifier(-1, 1, 1);
    EXPECT_FALSE(device.fetchLiveViewImage().has_value());
    EXPECT_TRUE(device.exposureValues().value("aperture_values").toStringList().isEmpty());
    const std::string text = output();
    EXPECT_NE(text.find("Failed to get device properties.\n"), std::string::npos);
    EXPECT_NE(text.find("GetDeviceProperties FAILED\n"), std::string::npos);
    EXPECT_NE(text.find("GetLiveView FAILED 1: "), std::string::npos);
}

} // namespace
