// Opening the asset library (the compaction check included) and saving one
// rating into it, as a rating save does, in a library of 1,000 and one of
// 100,000 assets with their adjustments: neither may grow with the library.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

#include "imaging/library/Database.h"
#include "imaging/library/StoredObjects.h"
#include "platform/Log.h"

namespace {

constexpr int adjustmentsPerAsset = 2;

// Each benchmarked library owns its own temporary folder, and `ids` holds its assets' ids in the
// order they were created, so that BM_SaveRating can pick assets from it.
struct Library {
    QTemporaryDir dir;
    std::vector<library::ObjectId> ids;
};

// The static local is initialised once per process, so the empty sink is installed only on the
// first call and every later call does nothing.
void silenceLogs() {
    static const bool silenced = [] {
        platform::logging::setSink([](const platform::logging::Record&) {});
        return true;
    }();
    (void)silenced;
}

// A library of `count` assets, each with its standard adjustment history and
// one RAW adjustment, built once per size and kept for the whole run.
Library& libraryOf(int count) {
    // The map lives until the process ends. `operator[]` makes an empty slot the first time a size
    // is asked for, so an empty slot means that size is not built yet.
    static std::map<int, std::unique_ptr<Library>> libraries;
    auto& slot = libraries[count];
    if (slot) {
        return *slot;
    }
    slot = std::make_unique<Library>();
    // This must come before openDatabase so that the new database is made in this library's
    // folder.
    library::setDatabaseFolder(slot->dir.path());
    auto db = library::openDatabase();
    // Assets are added 5,000 per write: 100,000 assets take 20 writes, and std::min stops the last
    // batch at `count`, so 1,000 assets take one write.
    constexpr int batch = 5000;
    for (int first = 0; first < count; first += batch) {
        db->write([&] {
            for (int i = first; i < std::min(count, first + batch); ++i) {
                auto asset = std::make_shared<library::Asset>();
                // The number is zero-padded to six digits: i = 42 gives IMG_000042.ARW.
                asset->filename = QStringLiteral("IMG_%1.ARW").arg(i, 6, 10, QLatin1Char('0'));
                asset->directory = QStringLiteral("/photos/2024/03");
                asset->cameraModel = QStringLiteral("KV-100");
                for (int a = 0; a < adjustmentsPerAsset; ++a) {
                    auto adjustment = std::make_shared<library::Adjustment>();
                    adjustment->asset = asset;
                    adjustment->exposure = 0.3 * a;
                    adjustment->width = 4000;
                    asset->adjustments.append(adjustment);
                }
                auto raw = std::make_shared<library::RawAdjustment>();
                raw->asset = asset;
                raw->adjustments = QStringLiteral("[]");
                asset->rawAdjustments.append(raw);
                db->add(asset);
                slot->ids.push_back(asset->_id());
            }
        });
    }
    return *slot;
}

void BM_OpenLibrary(benchmark::State& state) {
    silenceLogs();
    Library& lib = libraryOf(int(state.range(0)));
    // The folder is set again because another size's library may have been built, and its folder
    // set, since this one.
    library::setDatabaseFolder(lib.dir.path());
    for (auto _ : state) {
        // Each iteration opens the database anew, so the time measured is a whole open.
        auto db = library::openDatabase();
        if (!db) {
            state.SkipWithError("the library did not open");
            break;
        }
        benchmark::DoNotOptimize(db);
    }
    state.counters["assets"] = double(lib.ids.size());
}

void BM_SaveRating(benchmark::State& state) {
    silenceLogs();
    Library& lib = libraryOf(int(state.range(0)));
    library::setDatabaseFolder(lib.dir.path());
    std::size_t next = 0;
    for (auto _ : state) {
        // The step 7919 shares no factor with 1,000 or 100,000, so every asset is picked once
        // before any repeats. With 1,000 assets the picks run 0, 919, 838 and so on.
        const library::ObjectId id = lib.ids[(next++ * 7919) % lib.ids.size()];
        auto db = library::openDatabase();
        std::shared_ptr<library::Asset> asset;
        qint64 rating = 0;
        if (!db || !db->read([&] {
                asset = db->object<library::Asset>(id);
                // The rating cycles through 0 to 5, and 5 wraps to 0, so each save is a change.
                rating = asset ? (asset->rating() + 1) % 6 : 0;
            }) ||
            !asset) {
            state.SkipWithError("no asset");
            break;
        }
        // The write goes through the database the asset was read from.
        if (!asset->database()->write([&] { asset->rating = rating; })) {
            state.SkipWithError("the rating was not saved");
            break;
        }
    }
    state.counters["assets"] = double(lib.ids.size());
}

} // namespace

BENCHMARK(BM_OpenLibrary)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveRating)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
