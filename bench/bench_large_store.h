// A settings file as a photographer with many programs has it: the stored
// programs (KV_BENCH_PROGRAMS programs of KV_BENCH_STEPS steps, 1,000 of 100
// by default) and the window's settings, written as the program writes its
// file (indented JSON, integers tagged). Shared by the settings benchmarks.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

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

inline QJsonObject tagged(qint64 n) {
    return QJsonObject{{QStringLiteral("@int"), double(n)}};
}

// Writes the file; false when it cannot be written. The size in bytes goes
// to `size`.
inline bool writeLargeStore(const QString& path, qint64* size = nullptr) {
    QJsonObject programs;
    const int count = programCount();
    const int steps = stepCount();
    for (int p = 0; p < count; ++p) {
        QJsonArray list;
        for (int s = 0; s < steps; ++s) {
            list.append(QJsonObject{{QStringLiteral("id"), tagged(s + 1)},
                                    {QStringLiteral("isBulb"), s % 10 == 9},
                                    {QStringLiteral("shutterSpeed"), tagged(10 + s % 30)},
                                    {QStringLiteral("isoSensitivity"), tagged(s % 12)},
                                    {QStringLiteral("fNumber"), tagged(3 + s % 9)},
                                    {QStringLiteral("delay"), 1.0}});
        }
        programs.insert(QStringLiteral("Program %1").arg(p + 1), list);
    }
    const QJsonObject root{
        {QStringLiteral("Programs"), programs},
        {QStringLiteral("numberOfImages"), tagged(10)},
        {QStringLiteral("FocusBracketingOffset"), tagged(4)},
        {QStringLiteral("FocusBracketingDirection"), tagged(1)},
        {QStringLiteral("FocusBracketingDelay"), 0.5},
        {QStringLiteral("LiveViewRefreshInterval"), 0.5},
        {QStringLiteral("LiveViewCaptureRefreshInterval"), 1.0},
        {QStringLiteral("isBracketISO"), false},
        {QStringLiteral("captureType"), tagged(0)},
        {QStringLiteral("isSidebarLeft"), true},
        {QStringLiteral("customAspectRatio"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("standard")},
                     {QStringLiteral("label"), QStringLiteral("16 : 9")},
                     {QStringLiteral("height"), 9.0},
                     {QStringLiteral("width"), 16.0}}},
    };
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (size) {
        *size = text.size();
    }
    return file.write(text) == text.size();
}

} // namespace bench_store
