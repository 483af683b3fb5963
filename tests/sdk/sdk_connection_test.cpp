// Start-up, enumeration, connection, notifications and the journal of the
// simulated camera library.
#include "sdk_fixture.h"

#include <atomic>
#include <cstring>

using namespace SCRSDK;
using namespace sdktest;

namespace {

// Unlike Enumeration, SetUp does not call Init, so each test controls when the library is started
// and released.
class Lifecycle : public SdkTest {};

TEST_F(Lifecycle, InitReleaseAndVersion) {
    // The version is packed one byte per part from the top: the checks require 1.12.0 in the top
    // three bytes.
    const std::uint32_t v = GetSDKVersion();
    EXPECT_EQ(v >> 24, 1u);
    EXPECT_EQ((v >> 16) & 0xFF, 12u);
    EXPECT_EQ((v >> 8) & 0xFF, 0u);

    // Release reports false when the library is not running, including a second Release in a row.
    // A later Init must still work.
    EXPECT_FALSE(Release()) << "Release before Init";
    EXPECT_TRUE(Init(0));
    EXPECT_TRUE(Release());
    EXPECT_FALSE(Release());
    EXPECT_TRUE(Init(0));
    CameraObjectInfoList* list = nullptr;
    // On success the enumeration returns 0, and the list it hands out must be freed with its own
    // Release.
    EXPECT_EQ(EnumCameraObjects(&list, 3), 0);
    ASSERT_NE(list, nullptr);
    list->Release();
}

// Before Init, enumeration answers InvalidCalled and leaves the out-pointer untouched.
TEST_F(Lifecycle, CallsBeforeInitAfterReleaseAndWithBadArgumentsAnswerErrors) {
    CameraObjectInfoList* list = nullptr;
    EXPECT_EQ(EnumCameraObjects(&list, 3), CrError_Api_InvalidCalled);
    EXPECT_EQ(list, nullptr);

    // The handle from the fixture's connect stays valid; h + 100 stands for any value the library
    // never issued.
    const CrDeviceHandle h = connect(rec);
    CrDeviceProperty* props = nullptr;
    std::int32_t count = 0;
    EXPECT_EQ(GetDeviceProperties(h + 100, &props, &count), CrError_Generic_InvalidHandle);
    EXPECT_EQ(GetDeviceProperties(h, nullptr, &count), CrError_Memory_InvalidPointer);
    EXPECT_EQ(GetDeviceProperties(h, &props, nullptr), CrError_Memory_InvalidPointer);
    EXPECT_EQ(SetDeviceProperty(h, nullptr), CrError_Memory_InvalidPointer);
    EXPECT_EQ(GetLiveViewImageInfo(h, nullptr), CrError_Memory_InvalidPointer);
    EXPECT_EQ(GetLiveViewImage(h, nullptr), CrError_Memory_InvalidPointer);
    EXPECT_EQ(EnumCameraObjects(nullptr, 3), CrError_Memory_InvalidPointer);
    EXPECT_EQ(Connect(nullptr, &rec, nullptr, 0), CrError_Memory_InvalidPointer);
    EXPECT_EQ(ReleaseDeviceProperties(h, nullptr), CrError_Memory_InvalidPointer);
    // ReleaseDeviceProperties accepts only buffers the library handed out; any other pointer is
    // refused.
    int notOurs[4] = {};
    EXPECT_EQ(ReleaseDeviceProperties(h, reinterpret_cast<CrDeviceProperty*>(notOurs)),
              CrError_Memory_InvalidPointer);

    ASSERT_TRUE(Release());
    // After Release, the old handle gets InvalidCalled, not InvalidHandle, because the library
    // itself is no longer started.
    EXPECT_EQ(GetDeviceProperties(h, &props, &count), CrError_Api_InvalidCalled);
    EXPECT_EQ(SendCommand(h, 0, 1), CrError_Api_InvalidCalled);
    EXPECT_EQ(Disconnect(h), CrError_Api_InvalidCalled);
    // Release dropped the device without notifications.
    EXPECT_EQ(rec.count("disconnected"), 0);
}

TEST_F(Lifecycle, InjectedInitFailure) {
    // The last argument limits the injected failure to one call, so the second Init succeeds.
    sim::failCall("Init", CrError_Generic, 1);
    EXPECT_FALSE(Init(0));
    EXPECT_TRUE(Init(0));
}

// --- Enumeration -----------------------------------------------------------

class Enumeration : public SdkTest {
protected:
    // An ASSERT failure here stops the test before its body runs, so the bodies can rely on Init
    // having succeeded.
    void SetUp() override {
        SdkTest::SetUp();
        ASSERT_TRUE(Init(0));
    }
};

// The default simulator setup is one USB KV-100 with PID 0x4B01. Its id is a text serial, and
// GetIdSize counts the terminating NUL. Indexes past the count return null.
TEST_F(Enumeration, DefaultIsOneUsbCamera) {
    CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetCount(), 1u);
    const CameraObjectInfo* info = list->GetCameraObjectInfo(0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetModel(), "KV-100");
    EXPECT_STREQ(info->GetConnectionTypeName(), "USB");
    EXPECT_EQ(info->GetUsbPid(), 0x4B01);
    ASSERT_GT(info->GetIdSize(), 1u);
    const char* idText = reinterpret_cast<const char*>(info->GetId());
    EXPECT_EQ(std::strlen(idText) + 1, info->GetIdSize()) << "NUL-terminated serial";
    EXPECT_EQ(list->GetCameraObjectInfo(1), nullptr);
    list->Release();
}

// An empty camera set still yields a list, with count 0. setEnumerationAnswersNoList makes the
// call succeed but set the list to null. The 0x1 placeholder shows the pointer really was
// overwritten.
TEST_F(Enumeration, NoCamerasAndNoList) {
    sim::setCameras({});
    CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetCount(), 0u);
    list->Release();

    sim::setEnumerationAnswersNoList(true);
    list = reinterpret_cast<CameraObjectInfoList*>(0x1);
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    EXPECT_EQ(list, nullptr);
}

// List order follows setCameras. For the network camera, id bytes 4–7 hold the address as 10, 0,
// 0, 2, and bytes 520–525 must match the MAC below, so the id is at least 526 bytes.
TEST_F(Enumeration, SeveralCamerasAndNetworkIdLayout) {
    sim::CameraSpec usb;
    sim::CameraSpec net;
    net.kind = sim::CameraKind::Network;
    net.model = "KV-200";
    net.ipv4 = 0x0200000A; // 10.0.0.2
    sim::setCameras({usb, net, usb});
    CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    ASSERT_EQ(list->GetCount(), 3u);
    const CameraObjectInfo* info = list->GetCameraObjectInfo(1);
    EXPECT_STREQ(info->GetConnectionTypeName(), "IP");
    EXPECT_STREQ(info->GetModel(), "KV-200");
    ASSERT_GE(info->GetIdSize(), 526u);
    const std::uint8_t* id = info->GetId();
    EXPECT_EQ(id[4], 10);
    EXPECT_EQ(id[5], 0);
    EXPECT_EQ(id[6], 0);
    EXPECT_EQ(id[7], 2);
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(std::memcmp(id + 520, mac, 6), 0);
    // Two USB cameras of the same model still have distinct ids.
    const CameraObjectInfo* a = list->GetCameraObjectInfo(0);
    const CameraObjectInfo* b = list->GetCameraObjectInfo(2);
    EXPECT_STRNE(reinterpret_cast<const char*>(a->GetId()),
                 reinterpret_cast<const char*>(b->GetId()));
    list->Release();
}

// The info must copy its inputs: changing id and model after creation leaves it unchanged. Null
// texts read back as "", and a null id yields size 0 even though 10 was passed.
TEST_F(Enumeration, CreateCameraObjectInfoCopiesEverything) {
    std::vector<std::uint8_t> id = {'A', 'B', 'C', 0};
    std::string model = "KV-300";
    CameraObjectInfo* info = CreateCameraObjectInfo("name", model.c_str(), 0x1234, 7,
                                                    static_cast<std::uint32_t>(id.size()),
                                                    id.data(), "USB", "adaptor", "pairing");
    ASSERT_NE(info, nullptr);
    id[0] = 'Z';
    model[0] = 'X';
    EXPECT_STREQ(info->GetModel(), "KV-300");
    EXPECT_STREQ(info->GetName(), "name");
    EXPECT_EQ(info->GetUsbPid(), 0x1234);
    EXPECT_EQ(info->GetIdType(), 7u);
    EXPECT_EQ(info->GetIdSize(), 4u);
    EXPECT_EQ(info->GetId()[0], 'A');
    EXPECT_STREQ(info->GetAdaptorName(), "adaptor");
    EXPECT_STREQ(info->GetPairingNecessity(), "pairing");
    info->Release();
    // Null texts and ids are allowed.
    CameraObjectInfo* empty =
        CreateCameraObjectInfo(nullptr, nullptr, 0, 0, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty->GetModel(), "");
    EXPECT_EQ(empty->GetIdSize(), 0u);
    empty->Release();
}

// --- Connection --------------------------------------------------------------

class Connection : public SdkTest {};

// The latencies below leave the test's thread, however slow a loaded machine
// makes it, ample time to mark the return before the notification is due.
constexpr double kLatencyAfterTheReturn = 1.0;

// With a 1 s connect latency, OnConnected is due well after Connect returns. The hook flags any
// "connected" seen before returned is set. The first two events must be "connected", carrying the
// SDK version and arriving on another thread, then "properties".
TEST_F(Connection, OnConnectedArrivesOnAnotherThreadAfterConnectReturned) {
    sim::setConnectLatency(kLatencyAfterTheReturn);
    ASSERT_TRUE(Init(0));
    CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    std::atomic<bool> returned{false};
    std::atomic<bool> seenBeforeReturn{false};
    rec.hook = [&](const Event& e) {
        if (e.kind == "connected" && !returned) {
            seenBeforeReturn = true;
        }
    };
    CrDeviceHandle h = 0;
    ASSERT_EQ(Connect(list->GetCameraObjectInfo(0), &rec, &h, 0), 0);
    returned = true;
    EXPECT_NE(h, 0);
    ASSERT_TRUE(rec.waitFor("connected"));
    ASSERT_TRUE(rec.waitFor("properties"));
    EXPECT_FALSE(seenBeforeReturn);
    const auto events = rec.events();
    EXPECT_EQ(events[0].kind, "connected");
    EXPECT_NE(events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(events[0].a, GetSDKVersion());
    // The first report lists every property.
    EXPECT_GT(events[1].codes.size(), 30u);

    // The same camera cannot be connected twice.
    CrDeviceHandle h2 = 0;
    // A second Connect to the same camera fails while the first connection holds it, even with a
    // different callback object.
    EXPECT_NE(Connect(list->GetCameraObjectInfo(0), &other, &h2, 0), 0);
    list->Release();
}

TEST_F(Connection, ConnectRefusesACameraThatIsNotThere) {
    ASSERT_TRUE(Init(0));
    const std::uint8_t id[] = {'X', 0};
    // This id was never enumerated, so Connect gives up with a timeout error instead of creating a
    // device.
    CameraObjectInfo* info = CreateCameraObjectInfo("x", "KV-100", 0, 1, 2, id, "USB", "", "");
    CrDeviceHandle h = 0;
    EXPECT_EQ(Connect(info, &rec, &h, 0), CrError_Connect_TimeOut);
    info->Release();
}

// Disconnect returns 0 before OnDisconnected, which arrives later on another thread. Afterwards
// every call treats the handle as unknown except ReleaseDevice, which accepts it exactly once.
// Reconnecting yields a different handle.
TEST_F(Connection, DisconnectDeliversOnDisconnectedThenTheHandleIsUnknown) {
    const CrDeviceHandle h = connect(rec);
    std::atomic<bool> returned{false};
    std::atomic<bool> early{false};
    rec.hook = [&](const Event& e) {
        if (e.kind == "disconnected" && !returned) {
            early = true;
        }
    };
    sim::setConnectLatency(kLatencyAfterTheReturn);
    ASSERT_EQ(Disconnect(h), 0);
    returned = true;
    ASSERT_TRUE(sim::waitUntilSettled());
    EXPECT_FALSE(early);
    EXPECT_EQ(rec.count("disconnected"), 1);
    EXPECT_NE(rec.events().back().thread, std::this_thread::get_id());
    CrDeviceProperty* props = nullptr;
    std::int32_t count = 0;
    EXPECT_EQ(GetDeviceProperties(h, &props, &count), CrError_Generic_InvalidHandle);
    EXPECT_EQ(Disconnect(h), CrError_Generic_InvalidHandle);
    EXPECT_EQ(ReleaseDevice(h), 0) << "disconnected but not yet released";
    EXPECT_EQ(ReleaseDevice(h), CrError_Generic_InvalidHandle);

    // The camera can be connected again.
    CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    CrDeviceHandle h2 = 0;
    EXPECT_EQ(Connect(list->GetCameraObjectInfo(0), &rec, &h2, 0), 0);
    EXPECT_NE(h2, h);
    list->Release();
}

// Events arrive in injection order: the warning with its parameter 3, then the error, then the
// disconnection from dropConnection. Once disconnected, injected warnings are no longer delivered
// and the handle is invalid.
TEST_F(Connection, CameraSideDropWarningsAndErrors) {
    const CrDeviceHandle h = connect(rec);
    sim::injectWarning(CrWarning_Connect_Reconnecting, 3);
    sim::injectError(CrError_Connect_Disconnected, 4);
    sim::dropConnection();
    sim::waitForNotifications();
    const auto events = rec.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].kind, "warning");
    EXPECT_EQ(events[0].a, CrWarning_Connect_Reconnecting);
    EXPECT_EQ(events[0].b, 3);
    EXPECT_EQ(events[1].kind, "error");
    EXPECT_EQ(events[1].a, static_cast<std::uint32_t>(CrError_Connect_Disconnected));
    EXPECT_EQ(events[2].kind, "disconnected");
    // Nothing after the disconnection.
    sim::injectWarning(CrWarning_Connect_Reconnecting);
    sim::waitForNotifications();
    EXPECT_EQ(rec.events().size(), 3u);
    EXPECT_EQ(SendCommand(h, 0, 1), CrError_Generic_InvalidHandle);
}

TEST_F(Connection, ReleaseDeviceStopsCallbacksAndWaitsForOneInFlight) {
    const CrDeviceHandle h = connect(rec);
    std::atomic<bool> inCallback{false};
    std::atomic<bool> finished{false};
    // The first warning's callback lasts until ReleaseDevice has dropped the
    // device (its journal entry is made then, before it waits), and a moment
    // longer, however slowly the test's thread gets there.
    const auto released = [] {
        // The journal gets its ReleaseDevice entry as soon as the device is dropped, before
        // ReleaseDevice waits, so polling it tells the callback when to finish.
        for (const auto& entry : sim::journal()) {
            if (entry.call == "ReleaseDevice") {
                return true;
            }
        }
        return false;
    };
    rec.hook = [&](const Event& e) {
        if (e.kind == "warning") {
            inCallback = true;
            // Polls up to 10000 × 1 ms for the release, then holds 50 ms longer. finished is
            // therefore set only after ReleaseDevice has begun waiting.
            for (int i = 0; i < 10000 && !released(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            finished = true;
        }
    };
    sim::injectWarning(1);
    // Spins until the first warning's callback is running, so ReleaseDevice is called with one
    // callback in flight.
    while (!inCallback) {
        std::this_thread::yield();
    }
    sim::injectWarning(2); // queued behind the one in flight, never delivered
    // ReleaseDevice must block until the running callback returns, drop the queued warning 2,
    // ignore warning 3, and send no OnDisconnected.
    EXPECT_EQ(ReleaseDevice(h), 0);
    EXPECT_TRUE(finished) << "ReleaseDevice returned while a callback ran";
    const int warnings = rec.count("warning");
    sim::injectWarning(3);
    sim::waitForNotifications();
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(rec.count("warning"), 1);
    EXPECT_EQ(rec.count("disconnected"), 0);
}

TEST_F(Connection, CallbacksMayCallBackIntoTheLibrary) {
    const CrDeviceHandle h = connect(rec);
    std::atomic<int> refreshes{0};
    std::atomic<bool> released{false};
    // Both callbacks re-enter the library on the library's own thread. The "properties" one
    // re-reads the reported codes and releases the buffer; the "warning" one releases the device
    // it belongs to.
    rec.hook = [&](const Event& e) {
        if (e.kind == "properties") {
            CrDeviceProperty* props = nullptr;
            std::int32_t count = 0;
            std::vector<std::uint32_t> codes = e.codes;
            if (GetSelectDeviceProperties(h, static_cast<std::uint32_t>(codes.size()), codes.data(),
                                          &props, &count) == 0) {
                ReleaseDeviceProperties(h, props);
                ++refreshes;
            }
        }
        if (e.kind == "warning") {
            // Releasing the device from inside its own callback must not deadlock.
            released = ReleaseDevice(h) == 0;
        }
    };
    // Writing code 0x100 produces one properties notification, so the hook refreshes exactly once.
    ASSERT_EQ(writeProperty(h, 0x100, 800, CrDataType_Int16), 0);
    sim::waitForNotifications();
    EXPECT_EQ(refreshes, 1);
    // The refresh on the library thread is journaled as such.
    bool sawLibraryCall = false;
    for (const auto& e : sim::journal()) {
        if (e.call == "GetSelectDeviceProperties" && e.onLibraryThread) {
            sawLibraryCall = true;
        }
    }
    EXPECT_TRUE(sawLibraryCall);
    sim::injectWarning(9);
    // Waits up to 1000 × 5 ms for the warning callback to finish its ReleaseDevice.
    for (int i = 0; i < 1000 && !released; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(SendCommand(h, 0, 1), CrError_Generic_InvalidHandle);
}

TEST_F(Connection, ResetDropsDevicesWithoutNotifications) {
    connect(rec);
    // reset drops connected devices without OnDisconnected and empties the journal; connecting
    // again afterwards must still work.
    sim::reset();
    EXPECT_EQ(rec.count("disconnected"), 0);
    EXPECT_TRUE(sim::journal().empty());
    // A fresh start works.
    EXPECT_NE(connect(other), 0);
}

// --- Journal and failure injection -----------------------------------------

class Journal : public SdkTest {};

TEST_F(Journal, RecordsCallsArgumentsResultsAndTime) {
    double t = 100;
    // Journal times come from this function, so entries made after t = 105 carry 105.
    sim::setTimeSource([&t] { return t; });
    const CrDeviceHandle h = connect(rec);
    // Clearing after connect leaves only the four calls below in the journal.
    sim::clearJournal();
    std::vector<std::string> observed;
    // The observer is called for each new entry and may itself call control functions such as
    // journal() without deadlocking.
    sim::setJournalObserver([&](const sim::JournalEntry& e) {
        observed.push_back(e.call);
        (void)sim::journal(); // the observer may use the control interface
        (void)sim::focusPosition();
    });
    t = 105;
    sim::setPropertyNotifications(false);
    // −1 cast to 64 bits is journaled as 0xffffffffffffffff, and the Int32 type appears as 0x2003.
    EXPECT_EQ(writeProperty(h, 0x11F, static_cast<std::uint64_t>(-1), CrDataType_Int32), 0);
    EXPECT_EQ(SendCommand(h, 0, 1), 0);
    EXPECT_EQ(SendCommand(h, 0, 0), 0);
    // Unknown code 0x9999 is refused with InvalidProperty, yet the call is still journaled with
    // that result.
    EXPECT_EQ(writeProperty(h, 0x9999, 1, CrDataType_UInt8), CrError_Adaptor_InvalidProperty);
    sim::setJournalObserver(nullptr);

    const auto j = sim::journal();
    ASSERT_EQ(j.size(), 4u);
    EXPECT_EQ(j[0].call, "SetDeviceProperty");
    EXPECT_EQ(j[0].args, "code=0x11f value=0xffffffffffffffff type=0x2003");
    EXPECT_EQ(j[0].result, 0);
    EXPECT_EQ(j[0].time, 105);
    EXPECT_EQ(j[0].handle, h);
    EXPECT_FALSE(j[0].onLibraryThread);
    EXPECT_EQ(j[1].call, "SendCommand");
    EXPECT_EQ(j[1].args, "command=0 param=1");
    EXPECT_EQ(j[2].args, "command=0 param=0");
    EXPECT_EQ(j[3].result, CrError_Adaptor_InvalidProperty);
    EXPECT_EQ(observed, (std::vector<std::string>{"SetDeviceProperty", "SendCommand", "SendCommand",
                                                  "SetDeviceProperty"}));
}

// The fixture's connect journals Init, EnumCameraObjects, Connect and the list's Release in that
// order. Disconnect, ReleaseDevice and Release follow.
TEST_F(Journal, ConnectionSequence) {
    const CrDeviceHandle h = connect(rec);
    ASSERT_EQ(Disconnect(h), 0);
    sim::waitForNotifications();
    EXPECT_EQ(ReleaseDevice(h), 0);
    EXPECT_TRUE(Release());
    EXPECT_EQ(journalCalls(), (std::vector<std::string>{"Init", "EnumCameraObjects", "Connect",
                                                        "CameraObjectInfoList::Release",
                                                        "Disconnect", "ReleaseDevice", "Release"}));
}

// Pairs the name failCall matches against with a lambda that makes that call. The lambda frees any
// buffer or list on success, so repeated invocations leave nothing allocated.
struct InjectionCase {
    const char* call;
    std::function<CrError(CrDeviceHandle)> invoke;
};

TEST_F(Journal, FailureInjectionPerCall) {
    const CrDeviceHandle h = connect(rec);
    const std::vector<InjectionCase> cases = {
        {"GetDeviceProperties",
         [](CrDeviceHandle h) {
             CrDeviceProperty* p = nullptr;
             std::int32_t n = 0;
             const CrError e = GetDeviceProperties(h, &p, &n);
             if (e == 0) {
                 ReleaseDeviceProperties(h, p);
             }
             return e;
         }},
        {"GetSelectDeviceProperties",
         [](CrDeviceHandle h) {
             CrDeviceProperty* p = nullptr;
             std::int32_t n = 0;
             const std::uint32_t code = 0x100;
             const CrError e = GetSelectDeviceProperties(h, 1, &code, &p, &n);
             if (e == 0) {
                 ReleaseDeviceProperties(h, p);
             }
             return e;
         }},
        {"GetLiveViewProperties",
         [](CrDeviceHandle h) {
             CrLiveViewProperty* p = nullptr;
             std::int32_t n = 0;
             const CrError e = GetLiveViewProperties(h, &p, &n);
             if (e == 0) {
                 ReleaseLiveViewProperties(h, p);
             }
             return e;
         }},
        {"GetLiveViewImageInfo",
         [](CrDeviceHandle h) {
             CrImageInfo info;
             return GetLiveViewImageInfo(h, &info);
         }},
        {"SetSaveInfo", [](CrDeviceHandle h) { return SetSaveInfo(h, "/tmp", "", -1); }},
        {"SetDeviceProperty",
         [](CrDeviceHandle h) { return writeProperty(h, 0x104, 200, CrDataType_UInt32); }},
        {"SendCommand", [](CrDeviceHandle h) { return SendCommand(h, 1, 0); }},
        {"EnumCameraObjects",
         [](CrDeviceHandle) {
             CameraObjectInfoList* l = nullptr;
             const CrError e = EnumCameraObjects(&l, 3);
             if (l != nullptr) {
                 l->Release();
             }
             return e;
         }},
    };
    // With a count of 2, the named call fails twice and then behaves normally again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        sim::failCall(c.call, CrError_Connect_TimeOut, 2);
        EXPECT_EQ(c.invoke(h), CrError_Connect_TimeOut);
        EXPECT_EQ(c.invoke(h), CrError_Connect_TimeOut);
        EXPECT_EQ(c.invoke(h), 0) << "only the given number of times";
    }
    // Without a count, the failure repeats on every call until clearFailures removes it.
    sim::failCall("GetDeviceProperties", CrError_Generic);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cases[0].invoke(h), CrError_Generic);
    }
    sim::clearFailures();
    EXPECT_EQ(cases[0].invoke(h), 0);

    // A failing Disconnect changes nothing.
    sim::failCall("Disconnect", CrError_Generic, 1);
    EXPECT_EQ(Disconnect(h), CrError_Generic);
    sim::waitForNotifications();
    EXPECT_EQ(rec.count("disconnected"), 0);
    EXPECT_EQ(Disconnect(h), 0);
    sim::failCall("Connect", CrError_Connect_Rejected, 1);
    CameraObjectInfoList* list = nullptr;
    ASSERT_EQ(EnumCameraObjects(&list, 3), 0);
    CrDeviceHandle h2 = 0;
    EXPECT_EQ(Connect(list->GetCameraObjectInfo(0), &rec, &h2, 0), CrError_Connect_Rejected);
    list->Release();
}

} // namespace
