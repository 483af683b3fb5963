// A console session against the simulated camera: one connected device whose
// answers come from a script and whose output is collected, in virtual time.
#pragma once

#include "device/CameraDevice.h"
#include "platform/VirtualClock.h"
#include "scrsdk/sim_control.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace console_test {

namespace sim = SCRSDK::sim;

// One SetDeviceProperty call of the journal.
struct PropertyWrite {
    std::uint32_t code = 0;
    std::uint64_t value = 0;
    std::uint32_t type = 0;
    double time = 0;
    SCRSDK::CrError result = 0;
};

// One SendCommand call of the journal.
struct Command {
    std::uint32_t command = 0;
    std::uint32_t parameter = 0;
    double time = 0;
};

inline std::vector<PropertyWrite> propertyWrites() {
    std::vector<PropertyWrite> writes;
    for (const auto& entry : sim::journal()) {
        if (entry.call != "SetDeviceProperty") {
            continue;
        }
        unsigned code = 0;
        unsigned long long value = 0;
        unsigned type = 0;
        if (std::sscanf(entry.args.c_str(), "code=0x%x value=0x%llx type=0x%x", &code, &value,
                        &type) == 3) {
            writes.push_back({code, value, type, entry.time, entry.result});
        } else {
            ADD_FAILURE() << "unexpected journal arguments: " << entry.args;
        }
    }
    return writes;
}

inline std::vector<PropertyWrite> propertyWrites(std::uint32_t code) {
    std::vector<PropertyWrite> selected;
    for (const auto& write : propertyWrites()) {
        if (write.code == code) {
            selected.push_back(write);
        }
    }
    return selected;
}

inline std::vector<Command> commands() {
    std::vector<Command> sent;
    for (const auto& entry : sim::journal()) {
        if (entry.call != "SendCommand") {
            continue;
        }
        unsigned command = 0;
        unsigned parameter = 0;
        if (std::sscanf(entry.args.c_str(), "command=%u param=%u", &command, &parameter) == 2) {
            sent.push_back({command, parameter, entry.time});
        } else {
            ADD_FAILURE() << "unexpected journal arguments: " << entry.args;
        }
    }
    return sent;
}

// The text without the library's download notices (captures that the camera
// reports from its own thread while an operation runs).
inline std::string withoutNotices(const std::string& text) {
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        if (line.rfind("Complete download. File: ", 0) != 0) {
            kept += line;
        }
        at = end;
    }
    return kept;
}

inline int callCount(const std::string& call) {
    int count = 0;
    for (const auto& entry : sim::journal()) {
        count += entry.call == call ? 1 : 0;
    }
    return count;
}

inline int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The session's virtual clock with a hook that sees every pause before it
// is made: tests change the camera in the middle of an operation with it.
class HookedClock : public platform::Clock {
public:
    explicit HookedClock(platform::Clock& inner) : inner_(inner) {}
    double now() override { return inner_.now(); }
    void sleep(double seconds) override {
        if (hook) {
            hook(seconds);
        }
        inner_.sleep(seconds);
    }
    void async(std::function<void()> block) override { inner_.async(std::move(block)); }

    std::function<void(double seconds)> hook;

private:
    platform::Clock& inner_;
};

// Answers, one line at a time, that run an action once just before the
// line at `actAt` (0 for the first) is read: the camera can change while an
// operation waits for an answer.
class ActingInput : public std::streambuf {
public:
    ActingInput(std::string text, long actAt, std::function<void()> action)
        : text_(std::move(text)), actAt_(actAt), action_(std::move(action)) {}

protected:
    // One character at a time, so that every new line passes through here.
    int_type underflow() override {
        const std::size_t at = gptr() != nullptr ? std::size_t(gptr() - text_.data()) : 0;
        if (at >= text_.size()) {
            return traits_type::eof();
        }
        const bool lineStart = at == 0 || text_[at - 1] == '\n';
        if (action_ && lineStart && std::count(text_.begin(), text_.begin() + at, '\n') == actAt_) {
            std::function<void()> action = std::move(action_);
            action_ = nullptr;
            action();
        }
        setg(text_.data(), text_.data() + at, text_.data() + at + 1);
        return traits_type::to_int_type(text_[at]);
    }

private:
    std::string text_;
    long actAt_;
    std::function<void()> action_;
};

// Makes a folder the working directory for its lifetime.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

// Each session runs in a temporary working folder, which connecting makes the
// save folder of captured and pulled pictures.
class ConsoleSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temporary_.isValid());
        inside_ = std::make_unique<WorkingDirectory>(temporary_.path().toStdString());
        folder_ = std::filesystem::current_path().string();
        sim::reset();
        // An instant camera: the sessions script the console, not the camera's timing.
        sim::setTimings(sim::Timings::instant());
        sim::setTimeSource([this] { return clock.now(); });
        // Property notifications would refresh the cache and print from the
        // library's thread in the middle of a session.
        sim::setPropertyNotifications(false);
        ASSERT_TRUE(SCRSDK::Init());
    }

    void TearDown() override {
        device.reset();
        SCRSDK::Release();
        sim::reset();
        inside_.reset();
    }

    // Enumerates and connects the simulated camera (the save folder is the
    // working directory at this moment).
    void connectCamera() {
        SCRSDK::CameraObjectInfoList* list = nullptr;
        ASSERT_EQ(SCRSDK::EnumCameraObjects(&list), 0);
        ASSERT_NE(list, nullptr);
        device = std::make_unique<cli::CameraDevice>(list->GetCameraObjectInfo(0));
        list->Release();
        device->setOutput(out);
        device->setInput(in);
        device->setClock(pauses);
        ASSERT_TRUE(device->connect(0));
        sim::waitForNotifications();
        ASSERT_TRUE(device->isConnected());
        device->loadProperties();
        sim::clearJournal();
    }

    // Runs one console operation on the scripted answers (one per line) and
    // answers what it wrote.
    std::string run(const std::string& answers,
                    const std::function<void(cli::CameraDevice&)>& operation) {
        in.clear();
        in.str(answers);
        out.str("");
        operation(*device);
        sim::waitForNotifications();
        return out.str();
    }

    // The same with answers from a stream buffer of the test's.
    std::string run(std::streambuf& answers,
                    const std::function<void(cli::CameraDevice&)>& operation) {
        std::istream input(&answers);
        device->setInput(input);
        out.str("");
        operation(*device);
        sim::waitForNotifications();
        device->setInput(in);
        return out.str();
    }

    // Sets a property of the camera and refreshes the device's cache.
    void setProperty(std::uint32_t code, std::uint64_t value, bool writable = true) {
        sim::setPropertyValue(code, value);
        sim::setPropertyWritable(code, writable);
        device->loadProperties();
    }

    void setPossible(std::uint32_t code, const std::vector<std::uint64_t>& values,
                     bool writable = true) {
        sim::setPropertyValues(code, values);
        sim::setPropertyWritable(code, writable);
        device->loadProperties();
    }

    QTemporaryDir temporary_;
    std::unique_ptr<WorkingDirectory> inside_;
    std::string folder_; // the working folder during the session

    platform::VirtualClock clock;
    HookedClock pauses{clock}; // the device's clock: the virtual clock, with a hook
    std::istringstream in;
    std::ostringstream out;
    std::unique_ptr<cli::CameraDevice> device;
};

} // namespace console_test
