// The update check against hostile feeds:
//
// - BM_FeedMemory: the most resident memory a check adds while it reads a
//   feed from a server on this machine, sampled every 2 ms (counter
//   "peak_MB", above the resident size before the check): a feed of 1 MiB
//   (the largest read, the reference) and a feed that never ends, sent from
//   a thread of its own as fast as the connection takes it. The main thread
//   is kept busy for 0.3 s just after each check starts, as the window may
//   keep it.
// - BM_NotesDialog: building, showing and painting the update dialog with
//   notes of one line of N characters; N = 1,000 is the reference. (A
//   dialog is shown once before, so that no run loads fonts and styles.)
//
// Both run offscreen.
#include "app/UpdateDialog.h"
#include "app/Updater.h"
#include "app/updater_test_support.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

namespace {

double residentMegabytes() {
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly)) {
        return 0;
    }
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / 1e6 : 0;
}

// A server on a thread of its own that answers one request with a body
// that never ends, written as fast as the connection takes it, until the
// other side closes.
class FastEndlessServer {
public:
    FastEndlessServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FastEndlessServer() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/feed.json").arg(port_)); }
    qint64 bytesSent() const { return sent_; }

private:
    void serve() {
        const int connection = accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            return;
        }
        QByteArray request;
        char buffer[4096];
        while (!request.contains("\r\n\r\n")) {
            const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) {
                close(connection);
                return;
            }
            request.append(buffer, n);
        }
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                "Connection: close\r\n\r\n";
        const QByteArray chunk(64 * 1024, ' ');
        bool open = send(connection, head.constData(), size_t(head.size()), MSG_NOSIGNAL) > 0;
        while (open) {
            const ssize_t n =
                send(connection, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL);
            open = n > 0;
            sent_ += open ? n : 0;
        }
        close(connection);
    }

    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<qint64> sent_{0};
    std::thread thread_;
};

void BM_FeedMemory(benchmark::State& state) {
    const bool endless = state.range(0) == 1;
    double peak = 0;
    for (auto _ : state) {
        FeedServer server; // the reference: a feed of 1 MiB
        QByteArray feed = R"({"version": "1.3.0", "build": 1})";
        feed += QByteArray((1 << 20) - feed.size(), ' ');
        server.answer(feed);
        std::optional<FastEndlessServer> stream;
        if (endless) {
            stream.emplace();
        }
        auto configuration = configurationFor(endless ? stream->url() : server.url());
        configuration.timeoutMs = 60000;
        app::SoftwareUpdater updater(configuration);
        updater.start();
        std::optional<app::UpdateCheckResult> answer;
        QObject::connect(&updater, &app::SoftwareUpdater::checkFinished,
                         [&](const app::UpdateCheckResult& result) { answer = result; });
        const double before = residentMegabytes();
        double most = before;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout,
                         [&] { most = std::max(most, residentMegabytes()); });
        sampler.start(2);
        const auto started = std::chrono::steady_clock::now();
        updater.checkForUpdates();
        // The window keeps the main thread busy for a moment, as drawing the
        // live view may.
        QTimer::singleShot(10, [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });
        while (!answer) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        most = std::max(most, residentMegabytes());
        peak = std::max(peak, most - before);
        if (endless != (answer->kind == app::UpdateCheckResult::Kind::Failed)) {
            state.SkipWithError(qPrintable(QStringLiteral("unexpected answer: ") + answer->error));
            break;
        }
        state.counters["streamed_MB"] = stream ? double(stream->bytesSent()) / 1e6 : 0;
    }
    state.counters["peak_MB"] = peak;
}

// An answer offering a newer version, with notes of one line of `length`
// characters in words of seven letters.
app::UpdateCheckResult answerWithNotes(qsizetype length, bool words = true) {
    app::UpdateCheckResult result;
    result.kind = app::UpdateCheckResult::Kind::UpdateAvailable;
    result.entry = *app::parseFeed(R"({"version": "1.3.0", "build": 1})");
    result.entry.notes = QString(length, QLatin1Char('w'));
    for (qsizetype i = 7; words && i < result.entry.notes.size(); i += 8) {
        result.entry.notes[i] = QLatin1Char(' ');
    }
    return result;
}

void showDialog(const app::UpdateCheckResult& result) {
    app::UpdateDialog dialog(result);
    dialog.show();
    benchmark::DoNotOptimize(dialog.grab()); // lays out and paints what is shown
    QCoreApplication::processEvents();
}

void BM_NotesDialog(benchmark::State& state) {
    const app::UpdateCheckResult result = answerWithNotes(state.range(0), state.range(1) == 1);
    for (auto _ : state) {
        showDialog(result);
    }
}

} // namespace

BENCHMARK(BM_FeedMemory)
    ->ArgName("endless")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotesDialog)
    ->ArgNames({"characters", "words"})
    ->ArgsProduct({{1000, 200000, 1000000}, {1, 0}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    showDialog(answerWithNotes(100)); // fonts and styles loaded before any timing
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
