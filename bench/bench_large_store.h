// The stores of a photographer with many programs: the stored programs
// (KV_BENCH_PROGRAMS programs of KV_BENCH_STEPS steps, 1,000 of 100 by
// default) in the programs file, written by the store itself, and the
// window's settings in the settings file beside it. Shared by the settings
// and start-up benchmarks.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include "platform/UserDefaults.h"

#include <cstdlib>

namespace bench_store {

inline int fromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int n = text ? std::atoi(text) : fallback;
    return n > 0 ? n : fallback;
}

inline int programCount() {
    return fromEnvironment("KV_BENCH_PROGRAMS", 1000);
}

inline int stepCount() {
    return fromEnvironment("KV_BENCH_STEPS", 100);
}

// Writes the settings file and the programs file beside it
// (platform::UserDefaults::programsPath), with `count` programs of `steps`
// steps; false when they cannot be written. The programs file's size in
// bytes goes to `size`.
inline bool writeLargeStore(const QString& path, qint64* size = nullptr, int count = programCount(),
                            int steps = stepCount()) {
    QVariantMap programs;
    for (int p = 0; p < count; ++p) {
        QVariantList list;
        for (int s = 0; s < steps; ++s) {
            list.append(QVariantMap{{QStringLiteral("id"), qint64(s + 1)},
                                    {QStringLiteral("isBulb"), s % 10 == 9},
                                    {QStringLiteral("shutterSpeed"), qint64(10 + s % 30)},
                                    {QStringLiteral("isoSensitivity"), qint64(s % 12)},
                                    {QStringLiteral("fNumber"), qint64(3 + s % 9)},
                                    {QStringLiteral("delay"), 1.0}});
        }
        programs.insert(QStringLiteral("Program %1").arg(p + 1), list);
    }
    const QJsonObject settings{
        {QStringLiteral("numberOfImages"), 10},
        {QStringLiteral("FocusBracketingOffset"), 4},
        {QStringLiteral("FocusBracketingDirection"), 1},
        {QStringLiteral("FocusBracketingDelay"), 0.5},
        {QStringLiteral("LiveViewRefreshInterval"), 0.5},
        {QStringLiteral("LiveViewCaptureRefreshInterval"), QJsonObject{{"@real", "1"}}},
        {QStringLiteral("isBracketISO"), false},
        {QStringLiteral("captureType"), 0},
        {QStringLiteral("isSidebarLeft"), true},
        {QStringLiteral("customAspectRatio"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("standard")},
                     {QStringLiteral("label"), QStringLiteral("16 : 9")},
                     {QStringLiteral("height"), 9.5},
                     {QStringLiteral("width"), 16.5}}},
    };
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    const QByteArray text = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        return false;
    }
    const QString programsPath = platform::UserDefaults::programsPath(path);
    {
        platform::UserDefaults store(programsPath, platform::defaults_file::Format::binary);
        if (!store.setValue(QStringLiteral("Programs"), programs) || !store.synchronize()) {
            return false;
        }
    }
    if (size) {
        *size = QFileInfo(programsPath).size();
    }
    return true;
}

} // namespace bench_store
