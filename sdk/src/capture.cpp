// Camera commands of the simulated camera: shutter, movie button, format.
#include "internal.h"
#include "scene.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace SCRSDK {

using namespace detail;

namespace {

struct ShotPlan {
    double ev = 0;
    double seconds = 0;
};

struct Snapshot {
    std::uint16_t fNumber = 0;
    std::uint32_t shutter = 0;
    std::uint32_t iso = 0;
    std::uint32_t drive = 0;
    std::int32_t focus = 0;
    std::int32_t sharp = 0;
    std::string folder;
    std::string prefix;
};

// Pictures and step (in EV) of a bracket drive mode (continuous 0x403xx or
// single 0x500xx); false for other modes.
bool bracketOf(std::uint32_t mode, int& pictures, double& step) {
    static const int kSteps[16] = {3, 3, 3, 5, 5, 5, 7, 7, 7, 10, 10, 10, 20, 20, 30, 30};
    static const int kPictures[16] = {3, 5, 9, 3, 5, 9, 3, 5, 9, 3, 5, 9, 3, 5, 3, 5};
    const std::uint32_t base = mode & ~0xFFu;
    const std::uint32_t index = mode & 0xFF;
    if ((base != 0x40300 && base != 0x50000) || index < 1 || index > 16) {
        return false;
    }
    pictures = kPictures[index - 1];
    step = kSteps[index - 1] / 10.0;
    return true;
}

// Bracket order: 0, -step, +step, -2 step, +2 step, ...
std::vector<double> bracketEvs(int pictures, double step) {
    std::vector<double> evs{0};
    for (int k = 1; static_cast<int>(evs.size()) < pictures; ++k) {
        evs.push_back(-k * step);
        if (static_cast<int>(evs.size()) < pictures) {
            evs.push_back(k * step);
        }
    }
    return evs;
}

bool isContinuous(std::uint32_t mode) {
    return mode >= 0x10001 && mode <= 0x10009;
}

double framesPerSecond(std::uint32_t mode) {
    switch (mode) {
    case 0x10001:
        return 10;
    case 0x10002:
        return 12;
    case 0x10004:
        return 3;
    default:
        return 6;
    }
}

std::string pictureName(const std::string& prefix, std::uint32_t number) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%05u", number % 100000);
    return (prefix.empty() ? std::string("DSC") : prefix) + buf + ".JPG";
}

// Renders and writes the planned pictures. Called without the state lock.
CrError takePictures(const std::shared_ptr<Device>& device, const std::vector<ShotPlan>& plans) {
    State& s = state();
    Snapshot snap;
    std::vector<std::uint32_t> numbers;
    {
        std::lock_guard lock(s.mutex);
        const CameraState& c = s.camera;
        snap.fNumber = static_cast<std::uint16_t>(c.props.at(0x100).value);
        snap.shutter = static_cast<std::uint32_t>(c.props.at(0x103).value);
        snap.iso = static_cast<std::uint32_t>(c.props.at(0x104).value);
        snap.drive = static_cast<std::uint32_t>(c.props.at(0x10E).value);
        snap.focus = c.focus;
        snap.sharp = c.sharpFocus;
        snap.folder =
            s.captureFolderOverride.empty() ? device->saveFolder : s.captureFolderOverride;
        snap.prefix = device->prefix;
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (s.camera.fileNumber == 0 || s.camera.fileNumber > 99999) {
                s.camera.fileNumber = 1;
            }
            numbers.push_back(s.camera.fileNumber++);
        }
    }
    CrError result = CrError_None;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const ShotPlan& plan = plans[i];
        FrameParams fp;
        fp.blur = blurForFocus(snap.focus, snap.sharp);
        fp.gain = exposureGain(snap.fNumber, plan.seconds, snap.iso, plan.ev);
        fp.quality = 90;
        std::vector<std::uint8_t> jpeg;
        if (!renderFrame(fp, jpeg)) {
            result = CrError_Generic;
            continue;
        }
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(
            withComment(jpeg, "focus=" + std::to_string(snap.focus)));
        const std::string name = pictureName(snap.prefix, numbers[i]);
        std::string path;
        if (!snap.folder.empty()) {
            path = writeNewFile(snap.folder, name, bytes->data(), bytes->size());
            if (path.empty()) {
                result = CrError_File_StorageFull;
            }
        }
        sim::SavedPicture pic;
        pic.path = path;
        pic.focusPosition = snap.focus;
        pic.shutterSpeed = snap.shutter;
        pic.iso = snap.iso;
        pic.fNumber = snap.fNumber;
        pic.exposureSeconds = plan.seconds;
        pic.driveMode = snap.drive;
        pic.exposureOffsetEv = plan.ev;
        std::lock_guard lock(s.mutex);
        s.pictures.push_back(pic);
        const std::string cardName =
            path.empty() ? name : std::filesystem::path(path).filename().string();
        addToCard(s.camera, todayFolderName(), cardName, path, path.empty() ? bytes : nullptr);
        if (!path.empty() && !device->gone.load()) {
            notifyDevice(*device,
                         [path](IDeviceCallback* cb) { cb->onDownloadComplete(path.c_str()); });
        }
    }
    return result;
}

} // namespace

CrError SendCommand(CrDeviceHandle deviceHandle, std::uint32_t command, std::uint32_t parameter) {
    Call call("SendCommand", deviceHandle);
    call.args("command=" + std::to_string(command) + " param=" + std::to_string(parameter));
    const double time = now(); // read before the lock
    std::vector<ShotPlan> plans;
    std::shared_ptr<Device> device;
    CrError result = CrError_None;
    {
        State& s = state();
        std::lock_guard lock(s.mutex);
        auto body = [&]() -> CrError {
            if (auto e = precheck(s, "SendCommand")) {
                return *e;
            }
            device = findDevice(s, deviceHandle);
            if (!device) {
                return CrError_Generic_InvalidHandle;
            }
            CameraState& c = s.camera;
            switch (command) {
            case 0: { // shutter
                if (parameter > 1) {
                    return CrError_Generic_InvalidParameter;
                }
                const auto shutter = static_cast<std::uint32_t>(c.props.at(0x103).value);
                const auto mode = static_cast<std::uint32_t>(c.props.at(0x10E).value);
                if (parameter == 1) {
                    if (c.shutterDown) {
                        return CrError_None;
                    }
                    c.shutterDown = true;
                    c.pressTime = time;
                    c.bulbExposure = shutter == 0;
                    if (c.bulbExposure) {
                        return CrError_None;
                    }
                    const double seconds = shutterSeconds(shutter);
                    int pictures = 1;
                    double step = 0;
                    if (bracketOf(mode, pictures, step)) {
                        const auto evs = bracketEvs(pictures, step);
                        if ((mode & ~0xFFu) == 0x40300) {
                            for (double ev : evs) {
                                plans.push_back({ev, seconds});
                            }
                        } else {
                            plans.push_back({evs[c.singleBracketIndex % evs.size()], seconds});
                            c.singleBracketIndex =
                                (c.singleBracketIndex + 1) % static_cast<std::uint32_t>(evs.size());
                        }
                    } else {
                        plans.push_back({0, seconds});
                    }
                    return CrError_None;
                }
                if (!c.shutterDown) {
                    return CrError_None;
                }
                c.shutterDown = false;
                const double held = std::max(0.0, time - c.pressTime);
                if (c.bulbExposure) {
                    c.bulbExposure = false;
                    plans.push_back({0, std::max(held, 1e-4)});
                } else if (isContinuous(mode)) {
                    const double more = std::floor(held * framesPerSecond(mode));
                    const int extra = static_cast<int>(std::clamp(more, 0.0, 49.0));
                    for (int i = 0; i < extra; ++i) {
                        plans.push_back({0, shutterSeconds(shutter)});
                    }
                }
                return CrError_None;
            }
            case 1: // movie button
                if (parameter > 1) {
                    return CrError_Generic_InvalidParameter;
                }
                if (parameter == 1) {
                    c.movieRecording = !c.movieRecording;
                }
                return CrError_None;
            case 4:
            case 5: { // full and quick format of slot 1 or 2
                if (parameter > 1) {
                    return CrError_Generic_InvalidParameter;
                }
                const std::uint32_t statusCode = command == 4 ? (parameter == 0 ? 0x70B : 0x70E)
                                                              : (parameter == 0 ? 0x721 : 0x722);
                if (c.props.at(statusCode).value != 1) {
                    return CrError_Generic_NotSupported;
                }
                if (!c.formatProgress.empty()) {
                    return CrError_Adaptor_DeviceBusy;
                }
                c.formatProgress = {0, 15, 40, 65, 90, 100};
                if (parameter == 0) {
                    c.folders.clear();
                    c.contents.clear();
                }
                return CrError_None;
            }
            default:
                return CrError_Generic_NotSupported;
            }
        };
        result = body();
    }
    if (!plans.empty()) {
        // A picture that could not be written is reported by the answer.
        const CrError shot = takePictures(device, plans);
        if (result == CrError_None) {
            result = shot;
        }
    }
    State& s = state();
    std::lock_guard lock(s.mutex);
    return call.finish(result);
}

} // namespace SCRSDK
