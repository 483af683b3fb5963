// Live-view display benchmark, at two view sizes: the program's own live
// image (at most 1024 by 680 points: the simulated camera's 1024 by 680
// frames drawn one to one) and 1600 by 1062 (the frames enlarged).
//
// The pipeline: JPEG bytes of a live-view frame are decoded on a live-view
// thread as the bridge does (cli::decodeLiveViewFrame) and handed to the
// camera model's frame handler, which stores the frame in the image model
// and stamps it; the live image view hears the stamp, its layer asks the main
// queue for display, the view requests a render, the render task draws into
// a drawable of the view's size on the render queue's thread and the drawable
// is presented on the main thread (and painted by the shown view). Frames
// change every time (a scene whose focus and position move from frame to
// frame).
//
// Measured in the same run:
// - the reference: one QImage decode of the same bytes and one smooth
//   QPainter fit-draw into an image of the view's size;
// - the floor: TurboJPEG decoding the bytes straight into a reused 32-bit
//   buffer and the same fit-draw.
//
// The whole process runs on one processor (pinned at start: the idlest one,
// or KV_BENCH_CPU), so the figures are for one core and the pipeline's
// threads add up. The summary after the Google Benchmark entries prints, for
// each size: per-frame medians of reference, floor and pipeline and the
// pipeline's ratios to both (goals: 1.3 to the floor, which is about 1.15 to
// the reference), the same in CPU time of the whole process (which other
// processes on the machine hardly change), the sustained frame rate (goal 100 per second), peak
// memory after 1,000 and after 10,000 frames (goal: unchanged) and the main thread's time per frame
// (goal 16 ms at most). KV_BENCH_FRAMES changes the 10,000.
//
// Under valgrind --tool=callgrind the benchmark instead runs a fixed number
// of frames of each (KV_BENCH_FRAMES, 50 by default) per size and dumps the
// counts after each, named "<what> <size>" (reference, floor, pipeline):
// instruction counts that do not depend on the machine's load. See
// bench/display_callgrind.sh.
#include "device/FrameDecoder.h"
#include "imaging/ImageProvider.h"
#include "imaging/MetalLayerView.h"
#include "imaging/RenderTask.h"
#include "platform/DrawLayer.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <valgrind/callgrind.h>

#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QTemporaryDir>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using SteadyClock = std::chrono::steady_clock;

namespace {

const QSize kFrameSize(1024, 680); // the simulated camera's live-view frames
// One pixel per point offscreen: the view sizes are the drawable sizes.
const std::array<QSize, 2> kViewSizes{QSize(1024, 680), QSize(1600, 1062)};
constexpr int kDistinctFrames = 48;

QByteArray sizeName(QSize size) {
    return QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height());
}

double seconds(SteadyClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Idle time of each processor so far, from /proc/stat (index = processor).
std::vector<long long> idleTimes() {
    std::vector<long long> idle;
    QFile file(QStringLiteral("/proc/stat"));
    if (!file.open(QIODevice::ReadOnly)) {
        return idle;
    }
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[0].startsWith("cpu") && fields[0] != "cpu") {
            const int cpu = fields[0].mid(3).toInt();
            if (cpu >= 0 && cpu < CPU_SETSIZE) {
                idle.resize(std::max<std::size_t>(idle.size(), std::size_t(cpu) + 1), -1);
                idle[std::size_t(cpu)] = fields[4].toLongLong();
            }
        }
    }
    return idle;
}

// Pins the process to one processor, the idlest of those it may use over a
// short look (or KV_BENCH_CPU); threads made later inherit it.
int pinToOneCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        return -1;
    }
    int chosen = -1;
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("KV_BENCH_CPU", &ok);
    if (ok && wanted >= 0 && wanted < CPU_SETSIZE && CPU_ISSET(wanted, &allowed)) {
        chosen = wanted;
    } else {
        const std::vector<long long> before = idleTimes();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::vector<long long> after = idleTimes();
        long long most = -1;
        for (std::size_t cpu = 0; cpu < after.size() && cpu < before.size(); ++cpu) {
            if (CPU_ISSET(int(cpu), &allowed) && after[cpu] - before[cpu] > most) {
                most = after[cpu] - before[cpu];
                chosen = int(cpu);
            }
        }
    }
    if (chosen < 0) {
        return -1;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(chosen, &one);
    return sched_setaffinity(0, sizeof(one), &one) == 0 ? chosen : -1;
}

// Peak and current resident memory of the process in kB (VmHWM, VmRSS).
long procStatus(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
        }
    }
    return -1;
}

// Starts the peak over from the current size.
void resetPeakMemory() {
    QFile file(QStringLiteral("/proc/self/clear_refs"));
    if (file.open(QIODevice::WriteOnly)) {
        file.write("5");
    }
}

// CPU time of the calling thread.
double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// CPU time of the whole process, all threads: with every thread on one
// processor, the work a frame costs, whatever else the machine runs.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Main-thread time spent in events: CPU time (busy) and wall time (which
// also counts the time the thread was preempted).
struct Busy {
    double cpu = 0;
    double wall = 0;
};

// The application object, timing every event the main thread handles.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto start = SteadyClock::now();
        const double cpuStart = threadCpuSeconds();
        const bool handled = QApplication::notify(receiver, event);
        const Busy busy{threadCpuSeconds() - cpuStart, seconds(SteadyClock::now() - start)};
        --depth_;
        sinceMark_.cpu += busy.cpu;
        sinceMark_.wall += busy.wall;
        longestEvent.cpu = std::max(longestEvent.cpu, busy.cpu);
        longestEvent.wall = std::max(longestEvent.wall, busy.wall);
        return handled;
    }

    // Time spent in events since the last call.
    Busy takeBusy() { return std::exchange(sinceMark_, Busy{}); }

    Busy longestEvent;

private:
    Busy sinceMark_;
    int depth_ = 0;
};

TimedApplication* app() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

// A scene in focus or not, moved a little: frame k differs from k - 1.
QByteArray makeFrame(int k) {
    QImage sharp(kFrameSize, QImage::Format_RGB32);
    QPainter painter(&sharp);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, kFrameSize.height());
    sky.setColorAt(0, QColor(70, 110, 170));
    sky.setColorAt(1, QColor(190, 170, 120));
    painter.fillRect(sharp.rect(), sky);
    const int shift = (k * 7) % 40;
    for (int row = 0; row < 12; ++row) {
        for (int column = 0; column < 18; ++column) {
            const QColor c = QColor::fromHsv((row * 30 + column * 11 + k * 3) % 360, 160, 220);
            painter.setBrush(c);
            painter.setPen(QPen(Qt::black, 1.5));
            const QRectF cell(column * 58 + shift, row * 58 + shift / 2, 40, 40);
            if ((row + column) % 2 == 0) {
                painter.drawEllipse(cell);
            } else {
                painter.drawRect(cell);
            }
        }
    }
    QRadialGradient light(QPointF(300 + k * 5 % 400, 340), 260);
    light.setColorAt(0, QColor(255, 255, 255, 90));
    light.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(sharp.rect(), light);
    painter.end();
    // Out of focus by a step that follows k.
    const int blur = 1 + k % 6;
    const QImage scene =
        blur == 1 ? sharp
                  : sharp.scaled(kFrameSize / blur, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .scaled(kFrameSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    scene.save(&buffer, "JPEG", 85);
    return bytes;
}

const std::vector<QByteArray>& frames() {
    static const std::vector<QByteArray> all = [] {
        std::vector<QByteArray> made;
        for (int k = 0; k < kDistinctFrames; ++k) {
            made.push_back(makeFrame(k));
        }
        return made;
    }();
    return all;
}

// Frame k's bytes.
const QByteArray& frameBytes(int k) {
    return frames()[std::size_t(k) % frames().size()];
}

// One smooth fit-draw of the image into the target, centred.
void fitDraw(QImage& target, const QImage& image) {
    const double scale =
        std::min(double(target.width()) / image.width(), double(target.height()) / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    const QRectF fitted(
        QPointF((target.width() - size.width()) / 2, (target.height() - size.height()) / 2), size);
    QPainter painter(&target);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fitted, image);
}

// The bare reference: Qt's decode, fit, draw.
class Reference {
public:
    explicit Reference(QSize viewSize) : target_(viewSize, QImage::Format_ARGB32_Premultiplied) {}

    void run(const QByteArray& bytes) { fitDraw(target_, QImage::fromData(bytes, "JPEG")); }

private:
    QImage target_;
};

// The floor: TurboJPEG straight into a reused 32-bit buffer, fit, draw.
class Floor {
public:
    explicit Floor(QSize viewSize)
        : target_(viewSize, QImage::Format_ARGB32_Premultiplied), handle_(tjInitDecompress()) {}
    ~Floor() { tjDestroy(handle_); }
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;

    void run(const QByteArray& bytes) {
        const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colourspace = 0;
        if (tjDecompressHeader3(handle_, data, bytes.size(), &width, &height, &subsampling,
                                &colourspace) != 0) {
            std::abort();
        }
        pixels_.resize(std::size_t(width) * height * 4);
        if (tjDecompress2(handle_, data, bytes.size(), pixels_.data(), width, width * 4, height,
                          TJPF_BGRX, 0) != 0) {
            std::abort();
        }
        fitDraw(target_, QImage(pixels_.data(), width, height, width * 4, QImage::Format_RGB32));
    }

private:
    QImage target_;
    tjhandle handle_;
    std::vector<unsigned char> pixels_;
};

// The camera model's frame handler, on the live-view thread.
void handleFrame(imaging::ImageProvider& model, const QImage& image) {
    if (image.isNull()) {
        return;
    }
    model.setCiImage(image);
    model.setCiImageChanged(QDateTime::currentDateTime());
}

// The bridge's live-view thread: decodes the frames it is given and hands
// them to the frame handler, one at a time, or as fast as it can.
class LiveViewThread {
public:
    explicit LiveViewThread(imaging::ImageProvider& model)
        : model_(model), thread_([this] { run(); }) {}
    ~LiveViewThread() {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

    // Handles frame k once.
    void deliver(int k) {
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(k);
        }
        cv_.notify_all();
    }
    // Handles frames back to back until stopped; returns how many.
    void startFreeRunning() {
        {
            std::lock_guard lock(mutex_);
            freeRunning_ = true;
            handled_ = 0;
        }
        cv_.notify_all();
    }
    // Stops after the frame in hand; returns how many were handled.
    long stopFreeRunning() {
        std::unique_lock lock(mutex_);
        freeRunning_ = false;
        cv_.wait(lock, [this] { return !handling_; });
        return handled_;
    }

private:
    void run() {
        int k = 0;
        std::unique_lock lock(mutex_);
        for (;;) {
            cv_.wait(lock, [this] { return quit_ || freeRunning_ || !requests_.empty(); });
            if (quit_) {
                return;
            }
            if (!requests_.empty()) {
                k = requests_.front();
                requests_.erase(requests_.begin());
            } else {
                ++k;
                ++handled_;
            }
            handling_ = true;
            lock.unlock();
            const QByteArray& bytes = frameBytes(k);
            handleFrame(model_, cli::decodeLiveViewFrame(bytes));
            lock.lock();
            handling_ = false;
            cv_.notify_all();
        }
    }

    imaging::ImageProvider& model_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<int> requests_;
    bool freeRunning_ = false;
    bool handling_ = false;
    bool quit_ = false;
    long handled_ = 0;
    std::thread thread_;
};

// The model, the shown view and the live-view thread.
class Pipeline {
public:
    explicit Pipeline(QSize viewSize) {
        view_.resize(viewSize);
        view_.show();
        waitForPresented(1); // the first render clears the new drawable
        settle();
    }

    imaging::MetalLayerView& view() { return view_; }
    quint64 presented() const { return view_.metalLayer()->presentedCount(); }

    // Frame k from bytes to a presented drawable. Returns the main thread's
    // time in events meanwhile.
    Busy frame(int k) {
        const quint64 target = presented() + 1;
        live_.deliver(k);
        waitForPresented(target);
        return app()->takeBusy();
    }

    void waitForPresented(quint64 count) {
        while (presented() < count) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }

    // Waits until no render is queued or running and the last one is shown.
    void settle() {
        while (view_.isBusy() || view_.isPendingRequest()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        QCoreApplication::processEvents();
    }

    LiveViewThread& live() { return live_; }

private:
    imaging::ImageProvider model_;
    imaging::MetalLayerView view_{model_, false, 0};
    LiveViewThread live_{model_};
};

// One pipeline per view size, made when first used.
std::map<int, std::unique_ptr<Pipeline>> sharedPipelines;

Pipeline& pipeline(QSize viewSize) {
    std::unique_ptr<Pipeline>& p = sharedPipelines[viewSize.width()];
    if (!p) {
        p = std::make_unique<Pipeline>(viewSize);
    }
    return *p;
}

// --- Google Benchmark entries ---------------------------------------------------

QSize viewSize(const benchmark::State& state) {
    return kViewSizes[std::size_t(state.range(0))];
}

void sizeArguments(benchmark::internal::Benchmark* b) {
    for (std::size_t i = 0; i < kViewSizes.size(); ++i) {
        b->Arg(int(i));
    }
}

// The reference or the floor, frame after frame.
template <typename Bare> void runBare(benchmark::State& state) {
    Bare bare(viewSize(state));
    int k = 0;
    for (auto _ : state) {
        bare.run(frameBytes(k++));
    }
    state.SetLabel(sizeName(viewSize(state)).toStdString());
}

void BM_Reference(benchmark::State& state) {
    runBare<Reference>(state);
}
BENCHMARK(BM_Reference)->Apply(sizeArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Floor(benchmark::State& state) {
    runBare<Floor>(state);
}
BENCHMARK(BM_Floor)->Apply(sizeArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pipeline(benchmark::State& state) {
    Pipeline& p = pipeline(viewSize(state));
    int k = 0;
    for (auto _ : state) {
        p.frame(k++);
    }
    p.settle();
    state.SetLabel(sizeName(viewSize(state)).toStdString());
}
BENCHMARK(BM_Pipeline)->Apply(sizeArguments)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- summary ---------------------------------------------------------------------

struct Lockstep {
    std::vector<double> frameTimes;    // bytes to presented, each
    std::vector<double> frameCpuTimes; // the process's CPU time meanwhile
    Busy longestMainBusy;              // main-thread time for one frame
    Busy totalMainBusy;

    void add(const Lockstep& other) {
        frameTimes.insert(frameTimes.end(), other.frameTimes.begin(), other.frameTimes.end());
        frameCpuTimes.insert(frameCpuTimes.end(), other.frameCpuTimes.begin(),
                             other.frameCpuTimes.end());
        longestMainBusy.cpu = std::max(longestMainBusy.cpu, other.longestMainBusy.cpu);
        longestMainBusy.wall = std::max(longestMainBusy.wall, other.longestMainBusy.wall);
        totalMainBusy.cpu += other.totalMainBusy.cpu;
        totalMainBusy.wall += other.totalMainBusy.wall;
    }
};

Lockstep runLockstep(Pipeline& p, int count, int& k) {
    Lockstep result;
    app()->takeBusy();
    for (int i = 0; i < count; ++i) {
        const auto start = SteadyClock::now();
        const double cpuStart = processCpuSeconds();
        const Busy busy = p.frame(k++);
        result.frameTimes.push_back(seconds(SteadyClock::now() - start));
        result.frameCpuTimes.push_back(processCpuSeconds() - cpuStart);
        result.longestMainBusy.cpu = std::max(result.longestMainBusy.cpu, busy.cpu);
        result.longestMainBusy.wall = std::max(result.longestMainBusy.wall, busy.wall);
        result.totalMainBusy.cpu += busy.cpu;
        result.totalMainBusy.wall += busy.wall;
    }
    return result;
}

int framesWanted(int fallback) {
    const int wanted = qEnvironmentVariableIntValue("KV_BENCH_FRAMES");
    return wanted > 0 ? wanted : fallback;
}

void printSummary(QSize view, int cpu) {
    Pipeline& p = pipeline(view);
    Reference reference(view);
    Floor floor(view);
    int k = 0;
    constexpr int kRounds = 4;
    constexpr int kPerRound = 100;
    Lockstep referenceTimes;
    Lockstep floorTimes;
    Lockstep pipelineTimes;
    auto time = [](auto& bench, int k, Lockstep& times) {
        const auto start = SteadyClock::now();
        const double cpuStart = processCpuSeconds();
        bench.run(frameBytes(k));
        times.frameTimes.push_back(seconds(SteadyClock::now() - start));
        times.frameCpuTimes.push_back(processCpuSeconds() - cpuStart);
    };
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i) {
            time(reference, k++, referenceTimes);
        }
        for (int i = 0; i < kPerRound; ++i) {
            time(floor, k++, floorTimes);
        }
        pipelineTimes.add(runLockstep(p, kPerRound, k));
    }
    p.settle();
    const double ref = median(referenceTimes.frameTimes) * 1e3;
    const double flo = median(floorTimes.frameTimes) * 1e3;
    const double pipe = median(pipelineTimes.frameTimes) * 1e3;
    const double refCpu = median(referenceTimes.frameCpuTimes) * 1e3;
    const double floCpu = median(floorTimes.frameCpuTimes) * 1e3;
    const double pipeCpu = median(pipelineTimes.frameCpuTimes) * 1e3;
    long long bytes = 0;
    for (const QByteArray& f : frames()) {
        bytes += f.size();
    }
    std::printf("\nLive view %s: %dx%d JPEG frames (%lld bytes on average) into a %s view, "
                "pinned to processor %d:\n",
                sizeName(view).constData(), kFrameSize.width(), kFrameSize.height(),
                bytes / (long long)frames().size(), sizeName(view).constData(), cpu);
    std::printf("  reference (Qt decode + fit-draw), median         %8.3f ms\n", ref);
    std::printf("  floor (TurboJPEG decode + fit-draw), median      %8.3f ms\n", flo);
    std::printf("  pipeline (bytes to presented), median            %8.3f ms\n", pipe);
    std::printf("  pipeline / reference                             %8.3f x   (goal <= 1.15)\n",
                pipe / ref);
    std::printf("  pipeline / floor                                 %8.3f x   (goal <= 1.3)\n",
                pipe / flo);
    std::printf("  floor / reference                                %8.3f x\n", flo / ref);
    std::printf("  CPU time of the process per frame, medians: reference %.3f ms, floor %.3f ms, "
                "pipeline %.3f ms\n",
                refCpu, floCpu, pipeCpu);
    std::printf("  pipeline / reference, CPU time                   %8.3f x\n", pipeCpu / refCpu);
    std::printf("  pipeline / floor, CPU time                       %8.3f x\n", pipeCpu / floCpu);

    // Sustained: one frame after the other, each presented before the next.
    resetPeakMemory();
    app()->longestEvent = Busy{}; // the view's first show is not a frame
    const int total = std::max(1000, framesWanted(10000));
    const auto start = SteadyClock::now();
    const Lockstep first = runLockstep(p, 1000, k);
    const double firstSeconds = seconds(SteadyClock::now() - start);
    const long peakAfter1000 = procStatus("VmHWM");
    const Lockstep rest = runLockstep(p, total - 1000, k);
    const double allSeconds = seconds(SteadyClock::now() - start);
    const long peakAfterAll = procStatus("VmHWM");
    p.settle();
    std::printf("  sustained, first 1000 frames           %8.1f frames/s (goal >= 100)\n",
                1000 / firstSeconds);
    std::printf("  sustained, all %5d frames            %8.1f frames/s\n", total,
                total / allSeconds);
    std::printf("  peak resident memory after  1000 frames %8ld kB\n", peakAfter1000);
    std::printf("  peak resident memory after %5d frames %8ld kB (goal: unchanged, %+ld kB)\n",
                total, peakAfterAll, peakAfterAll - peakAfter1000);
    Lockstep all = first;
    all.add(rest);
    std::printf(
        "  main thread per frame, CPU time: mean %.3f ms, longest %.3f ms (goal <= 16 ms)\n",
        all.totalMainBusy.cpu / total * 1e3, all.longestMainBusy.cpu * 1e3);
    std::printf("  main thread per frame, wall time in events: mean %.3f ms, longest %.3f ms\n",
                all.totalMainBusy.wall / total * 1e3, all.longestMainBusy.wall * 1e3);
    std::printf("  longest single main-thread event: CPU %.3f ms, wall %.3f ms\n",
                app()->longestEvent.cpu * 1e3, app()->longestEvent.wall * 1e3);

    // Free-running: the live-view thread decodes and hands over frames back
    // to back; the view draws the newest one whenever it is free.
    const quint64 presentedBefore = p.presented();
    const auto freeStart = SteadyClock::now();
    p.live().startFreeRunning();
    while (seconds(SteadyClock::now() - freeStart) < 3.0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    const long handled = p.live().stopFreeRunning();
    const double freeSeconds = seconds(SteadyClock::now() - freeStart);
    p.settle();
    std::printf("  free-running for %.1f s: %.1f frames/s handed over, %.1f frames/s presented\n",
                freeSeconds, handled / freeSeconds,
                double(p.presented() - presentedBefore) / freeSeconds);
}

// Under callgrind: a fixed number of frames of each, counts dumped after each.
void countInstructions() {
    const int count = framesWanted(50);
    for (const QSize view : kViewSizes) {
        Pipeline& p = pipeline(view);
        Reference reference(view);
        Floor floor(view);
        int k = 0;
        p.frame(k++); // the pipeline's buffers exist before counting starts
        p.settle();
        const QByteArray name = sizeName(view);
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < count; ++i) {
            reference.run(frameBytes(k++));
        }
        CALLGRIND_DUMP_STATS_AT(("reference " + name).constData());
        for (int i = 0; i < count; ++i) {
            floor.run(frameBytes(k++));
        }
        CALLGRIND_DUMP_STATS_AT(("floor " + name).constData());
        app()->takeBusy();
        for (int i = 0; i < count; ++i) {
            p.frame(k++);
        }
        p.settle();
        CALLGRIND_DUMP_STATS_AT(("pipeline " + name).constData());
        std::printf("%s: %d frames of each counted\n", name.constData(), count);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int cpu = pinToOneCore();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimedApplication application(argc, argv);
    QTemporaryDir settings;
    platform::UserDefaults::setStandardPath(settings.filePath(QStringLiteral("defaults.json")));
    frames(); // made before anything is timed

    if (RUNNING_ON_VALGRIND) {
        countInstructions();
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            return 1;
        }
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        for (const QSize view : kViewSizes) {
            printSummary(view, cpu);
        }
    }
    for (auto& [width, p] : sharedPipelines) {
        p->settle();
        p->view().renderQueue()->waitUntilAllOperationsAreFinished();
    }
    sharedPipelines.clear();
    return 0;
}
