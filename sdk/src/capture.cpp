// Camera commands of the simulated camera: shutter, movie button, format.
//
// A press answers at once. The shots it starts go on the camera's timeline:
// each shot exposes for the shutter time, then the camera writes its
// picture; from the press until the last picture is written the camera is
// busy and refuses another press.
#include "engine.h"
#include "internal.h"
#include "scene.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

namespace SCRSDK::detail {

namespace {

constexpr std::uint32_t kShutterSpeed = 0x103;
constexpr std::uint32_t kDriveMode = 0x10E;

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

// Time between burst shots of a continuous mode, as a multiple of the
// fastest mode's (10 per second): Hi+ 12, Lo 3, the others 6 per second.
double burstFactor(std::uint32_t mode) {
    switch (mode) {
    case 0x10001:
        return 1.0;
    case 0x10002:
        return 10.0 / 12.0;
    case 0x10004:
        return 10.0 / 3.0;
    default:
        return 10.0 / 6.0;
    }
}

// Delay of a self-timer drive mode.
std::optional<double> selfTimerSeconds(std::uint32_t mode) {
    switch (mode) {
    case 0x30001:
        return 2.0;
    case 0x30002:
        return 5.0;
    case 0x30003:
        return 10.0;
    default:
        return std::nullopt;
    }
}

// The camera's model, as it is listed.
std::string modelOf(const State& s, const CameraEngine& e) {
    for (std::size_t i = 0; i < s.cameras.size(); ++i) {
        if (idOf(s.cameras[i], i) == e.id) {
            return s.cameras[i].model;
        }
    }
    return sim::CameraSpec{}.model;
}

// The wall clock at `at` of the time source, in seconds since the epoch.
std::int64_t wallClockAt(double at) {
    const double ago = std::max(0.0, now() - at);
    const auto wall = std::chrono::system_clock::now() -
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(
                          std::chrono::duration<double>(std::isfinite(ago) ? ago : 0.0));
    return std::chrono::duration_cast<std::chrono::seconds>(wall.time_since_epoch()).count();
}

// A picture of the camera as it is at `at`, numbered and named then.
PictureJob pictureNow(State& s, CameraEngine& e, double ev, double seconds, double at) {
    CameraState& c = e.camera;
    PictureJob job;
    job.fNumber = static_cast<std::uint16_t>(valueOf(c, 0x100));
    job.shutter = static_cast<std::uint32_t>(valueOf(c, kShutterSpeed));
    job.iso = static_cast<std::uint32_t>(valueOf(c, 0x104));
    job.drive = static_cast<std::uint32_t>(valueOf(c, kDriveMode));
    job.focus = c.focus;
    job.sharp = c.sharpFocus;
    job.ev = ev;
    job.seconds = seconds;
    job.device = e.shooting.device;
    job.model = modelOf(s, e);
    job.takenAt = wallClockAt(at);
    const auto device = e.shooting.device.lock();
    job.folder = !s.captureFolderOverride.empty() ? s.captureFolderOverride
                 : device                         ? device->saveFolder
                                                  : std::string();
    job.name = nextPictureName(c.numbering, job.folder, device ? device->prefix : std::string());
    return job;
}

} // namespace

namespace {

// The camera's code for a picture the host's folder did not take, by the
// system's reason: the disk full, the write refused to this process (no
// permission, a read-only disk), the folder not there (removed, or a file
// in its place), or else a write that failed.
CrError writeErrorCode(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return CrError_File_StorageFull;
    case EACCES:
    case EPERM:
    case EROFS:
        return CrError_File_PermissionDenied;
    case ENOENT:
    case ENOTDIR:
        return CrError_File_DirectoryNotFound;
    default:
        return CrError_File_CannotWrite;
    }
}

} // namespace

WrittenPicture renderAndWrite(const PictureJob& job) {
    FrameParams fp;
    fp.blur = blurForFocus(job.focus, job.sharp);
    fp.gain = exposureGain(job.fNumber, job.seconds, job.iso, job.ev);
    fp.quality = 90;
    std::vector<std::uint8_t> jpeg;
    WrittenPicture written;
    auto picture = std::make_shared<std::vector<std::uint8_t>>();
    if (renderFrame(fp, jpeg)) {
        *picture = withExif(jpeg, job, fp.width, fp.height);
        written.rendered = !picture->empty();
    }
    written.bytes = std::move(picture);
    if (written.rendered && !job.folder.empty()) {
        if (job.writeError != 0) {
            written.error = job.writeError; // the host fails the write
        } else {
            written.path = writePictureFile(job.folder, job.name, written.bytes->data(),
                                            written.bytes->size(), &written.error);
        }
    }
    return written;
}

void recordPicture(State& s, CameraEngine& e, const PictureJob& job,
                   const WrittenPicture& written) {
    const std::string& path = written.path;
    sim::SavedPicture pic;
    pic.path = path;
    pic.focusPosition = job.focus;
    pic.shutterSpeed = job.shutter;
    pic.iso = job.iso;
    pic.fNumber = job.fNumber;
    pic.exposureSeconds = job.seconds;
    pic.driveMode = job.drive;
    pic.exposureOffsetEv = job.ev;
    pic.time = job.time;
    s.pictures.push_back(pic);
    const std::string cardName =
        path.empty() ? job.name.name : std::filesystem::path(path).filename().string();
    addToCard(e.camera, todayFolderName(), cardName, path, path.empty() ? written.bytes : nullptr);
    const auto device = job.device.lock();
    if (!device) {
        return;
    }
    if (!path.empty()) {
        notifyDevice(*device,
                     [path](IDeviceCallback* cb) { cb->onDownloadComplete(path.c_str()); });
    } else if (!written.rendered || !job.folder.empty()) {
        // Kept on the card, but the host did not receive it.
        const CrError code = written.rendered ? writeErrorCode(written.error) : CrError_Generic;
        notifyDevice(*device, [code](IDeviceCallback* cb) { cb->onError(code, 0); });
    }
}

namespace {

// The press has nothing left to do: the camera takes the next press.
void finishIfDone(Shooting& sh) {
    if (sh.busy && !sh.bulbOpen && sh.picturesPending == 0 && !sh.shotPending) {
        sh.busy = false;
    }
}

// The picture is written at `at`: the camera is free of it, and its thread
// renders and stores it (without the state lock).
void pictureWritten(State& s, CameraEngine& e, PictureJob job, double at) {
    --e.shooting.picturesPending;
    finishIfDone(e.shooting);
    job.time = at;
    if (!job.folder.empty()) {
        job.writeError = injectedWriteError(s);
    }
    e.queueWrite(std::move(job));
    reportShooting(s, e);
}

void exposureEnds(State& s, CameraEngine& e, const PictureJob& job, double at) {
    e.shooting.exposing = false;
    reportShooting(s, e);
    e.schedule(at + s.timings.pictureWriteSeconds, CameraEngine::Kind::Picture,
               [job](State& st, CameraEngine& engine, double when, double) {
                   pictureWritten(st, engine, job, when);
               });
}

void scheduleShot(CameraEngine& e, double at);

void takeShot(State& s, CameraEngine& e, double at) {
    Shooting& sh = e.shooting;
    sh.shotPending = false;
    const std::size_t k = static_cast<std::size_t>(sh.taken);
    const PictureJob job = pictureNow(s, e, k < sh.evs.size() ? sh.evs[k] : 0.0, sh.exposure, at);
    ++sh.taken;
    ++sh.picturesPending;
    sh.exposing = true;
    reportShooting(s, e);
    e.schedule(at + sh.exposure * s.timings.exposureScale, CameraEngine::Kind::Exposure,
               [job](State& st, CameraEngine& engine, double when, double) {
                   exposureEnds(st, engine, job, when);
               });
    if (sh.burst && sh.held && sh.taken < sh.planned) {
        // The next shot of the burst, never before this exposure ends.
        scheduleShot(e, at + std::max(sh.interval, sh.exposure * s.timings.exposureScale));
    }
}

void scheduleShot(CameraEngine& e, double at) {
    e.shooting.shotPending = true;
    e.schedule(
        at, CameraEngine::Kind::Shot,
        [](State& s, CameraEngine& engine, double when, double) { takeShot(s, engine, when); });
}

} // namespace

CrError pressShutter(State& s, CameraEngine& e, const std::shared_ptr<Device>& device, double at) {
    Shooting& sh = e.shooting;
    if (sh.held) {
        return CrError_None; // already down
    }
    if (sh.busy) {
        return CrError_Adaptor_DeviceBusy;
    }
    const CameraState& c = e.camera;
    const auto shutter = static_cast<std::uint32_t>(valueOf(c, kShutterSpeed));
    const auto mode = static_cast<std::uint32_t>(valueOf(c, kDriveMode));
    sh = Shooting{};
    sh.busy = true;
    sh.held = true;
    sh.pressTime = at;
    sh.device = device;
    if (shutter == 0) { // Bulb: exposes until the release
        sh.bulbOpen = true;
        sh.exposing = true;
        sh.bulb = pictureNow(s, e, 0, 0, at);
        reportShooting(s, e);
        return CrError_None;
    }
    sh.exposure = shutterSeconds(shutter);
    sh.planned = 1;
    double first = at;
    int pictures = 1;
    double step = 0;
    if (bracketOf(mode, pictures, step)) {
        const auto evs = bracketEvs(pictures, step);
        if ((mode & ~0xFFu) == 0x40300) {
            sh.burst = true;
            sh.planned = pictures;
            sh.evs = evs;
            sh.interval = s.timings.burstInterval;
        } else {
            CameraState& body = e.camera;
            sh.evs = {evs[body.singleBracketIndex % evs.size()]};
            body.singleBracketIndex =
                (body.singleBracketIndex + 1) % static_cast<std::uint32_t>(evs.size());
        }
    } else if (isContinuous(mode)) {
        sh.burst = true;
        sh.planned = sim::kBurstLimit;
        sh.interval = s.timings.burstInterval * burstFactor(mode);
    } else if (const auto delay = selfTimerSeconds(mode)) {
        first = at + *delay * s.timings.selfTimerScale;
    }
    scheduleShot(e, first);
    reportShooting(s, e);
    return CrError_None;
}

void releaseShutter(State& s, CameraEngine& e, double at) {
    Shooting& sh = e.shooting;
    if (!sh.held) {
        return;
    }
    sh.held = false;
    if (sh.bulbOpen) {
        sh.bulbOpen = false;
        sh.exposing = false;
        PictureJob job = sh.bulb;
        job.seconds = std::max(at - sh.pressTime, 1e-4);
        ++sh.picturesPending;
        e.schedule(at + s.timings.pictureWriteSeconds, CameraEngine::Kind::Picture,
                   [job](State& st, CameraEngine& engine, double when, double) {
                       pictureWritten(st, engine, job, when);
                   });
    }
    if (sh.burst && sh.shotPending) {
        // The burst stops with the button: fewer pictures when released early.
        e.cancel(CameraEngine::Kind::Shot);
        sh.shotPending = false;
    }
    finishIfDone(sh);
    reportShooting(s, e);
}

void reportShooting(State& s, CameraEngine& e) {
    const Shooting& sh = e.shooting;
    // On the real clock the camera is busy too while a picture is still
    // being stored (it has not handed it over yet, however slow the host);
    // on a clock of the caller's own storing takes no time.
    const bool storing = e.storing() && !customTimeSource();
    const std::uint64_t status = sh.exposing          ? shootingExposing
                                 : sh.busy || storing ? shootingBusy
                                                      : shootingReady;
    const auto it = e.camera.props.find(kShootingStatus);
    if (it == e.camera.props.end() || it->second.value == status) {
        return;
    }
    it->second.value = status;
    notifyPropertiesChanged(s, e, {kShootingStatus});
}

void deviceLeaves(State& s, CameraEngine& e, const Device& device, double at) {
    if (e.shooting.held && e.shooting.device.lock().get() == &device) {
        releaseShutter(s, e, at);
    }
    const bool anyoneElse = std::any_of(s.devices.begin(), s.devices.end(), [&](const auto& entry) {
        const Device& d = *entry.second;
        return &d != &device && d.engine.get() == &e && listening(d);
    });
    if (!anyoneElse) {
        e.stopLiveView();
    }
}

} // namespace SCRSDK::detail

namespace SCRSDK {

using namespace detail;

CrError SendCommand(CrDeviceHandle deviceHandle, std::uint32_t command, std::uint32_t parameter) {
    Call call("SendCommand", deviceHandle);
    call.args("command=" + std::to_string(command) + " param=" + std::to_string(parameter));
    State& s = state();
    std::lock_guard lock(s.mutex);
    std::shared_ptr<Device> device;
    if (const std::optional<CrError> e = usableDevice(s, "SendCommand", deviceHandle, device)) {
        return call.finish(*e);
    }
    CameraEngine& engine = *device->engine;
    CameraState& c = engine.camera;
    switch (command) {
    case 0: // shutter
        if (parameter > 1) {
            return call.finish(CrError_Generic_InvalidParameter);
        }
        if (parameter == 1) {
            return call.finish(pressShutter(s, engine, device, now()));
        }
        releaseShutter(s, engine, now());
        return call.finish(CrError_None);
    case 1: // movie button
        if (parameter > 1) {
            return call.finish(CrError_Generic_InvalidParameter);
        }
        if (parameter == 1) {
            c.movieRecording = !c.movieRecording;
        }
        return call.finish(CrError_None);
    case 4:
    case 5: { // full and quick format of slot 1 or 2
        if (parameter > 1) {
            return call.finish(CrError_Generic_InvalidParameter);
        }
        const std::uint32_t statusCode =
            command == 4 ? (parameter == 0 ? 0x70B : 0x70E) : (parameter == 0 ? 0x721 : 0x722);
        if (valueOf(c, statusCode) != 1) {
            return call.finish(CrError_Generic_NotSupported);
        }
        if (!c.formatProgress.empty()) {
            return call.finish(CrError_Adaptor_DeviceBusy);
        }
        c.formatProgress = {0, 15, 40, 65, 90, 100};
        if (parameter == 0) {
            c.folders.clear();
            c.contents.clear();
        }
        return call.finish(CrError_None);
    }
    default:
        return call.finish(CrError_Generic_NotSupported);
    }
}

} // namespace SCRSDK
