#include "platform/Log.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace platform::logging {
namespace {

// Shared state of the logs. Allocated once and never destroyed, so that
// threads still logging while the process ends find it intact.
struct State {
    std::mutex categoriesMutex;
    QHash<QString, std::shared_ptr<QLoggingCategory>> categories;
    QHash<QString, QByteArray> names; // keep the category names alive

    std::recursive_mutex sinkMutex; // held while a sink runs
    Sink sink;

    // Qt's logging state is destroyed when the process ends, while
    // background blocks may still log. Output through Qt holds this lock
    // shared; at exit, before Qt's state goes, it is taken exclusively and
    // `exiting` set, after which records are written to standard error
    // directly.
    std::shared_mutex outputMutex;
    bool exiting = false;
    std::once_flag exitHook;
};

State& state() {
    static State* s = new State;
    return *s;
}

// The Qt logging category of a log object: "default" for the default log
// object, "<subsystem>.<category>" otherwise.
QLoggingCategory& categoryFor(const QString& subsystem, const QString& category) {
    if (subsystem.isEmpty() && category.isEmpty()) {
        return *QLoggingCategory::defaultCategory();
    }
    QString name = subsystem;
    if (!category.isEmpty()) {
        if (!name.isEmpty()) {
            name += QLatin1Char('.');
        }
        name += category;
    }
    State& s = state();
    std::lock_guard lock(s.categoriesMutex);
    auto it = s.categories.find(name);
    if (it == s.categories.end()) {
        QByteArray& bytes = s.names[name];
        bytes = name.toUtf8();
        it = s.categories.insert(name, std::make_shared<QLoggingCategory>(bytes.constData()));
    }
    return *it.value();
}

QtMsgType qtType(Level level) {
    switch (level) {
    case Level::Info:
        return QtDebugMsg;
    case Level::Error:
        return QtCriticalMsg;
    case Level::Default:
        break;
    }
    return QtInfoMsg;
}

void onExit() {
    State& s = state();
    std::unique_lock lock(s.outputMutex);
    s.exiting = true;
}

// The output adds its own line end; a message that ends in one (the
// message log's lines) does not get a blank line after it.
QString lineText(const Record& record) {
    QString text = record.message;
    if (text.endsWith(QLatin1Char('\n'))) {
        text.chop(1);
    }
    return text;
}

// The output while the process ends: the line Qt's default handler would
// write, straight to standard error.
void writeAtExit(const Record& record) {
    QString name = record.subsystem;
    if (!record.category.isEmpty()) {
        name += (name.isEmpty() ? QString() : QStringLiteral(".")) + record.category;
    }
    if (name.isEmpty()) {
        name = QStringLiteral("default");
    }
    const QByteArray line = (name + QStringLiteral(": ") + lineText(record)).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
}

void writeDefault(const Record& record) {
    State& s = state();
    {
        std::shared_lock lock(s.outputMutex);
        if (!s.exiting) {
            QLoggingCategory& cat = categoryFor(record.subsystem, record.category);
            const QtMsgType type = qtType(record.level);
            if (cat.isEnabled(type)) {
                const QMessageLogContext context(nullptr, 0, nullptr, cat.categoryName());
                qt_message_output(type, context, lineText(record));
            }
            // Registered after Qt's logging state exists, so it runs before
            // that state is destroyed.
            std::call_once(s.exitHook, [] { std::atexit(&onExit); });
            return;
        }
    }
    writeAtExit(record);
}

void emitRecord(Record record) {
    State& s = state();
    {
        // The lock is held while the sink runs, so that a sink replaced by
        // setSink is never called afterwards.
        std::lock_guard lock(s.sinkMutex);
        if (s.sink) {
            s.sink(record);
            return;
        }
    }
    writeDefault(record);
}

} // namespace

Logger::Logger(QString subsystem, QString category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::log(const QString& message) const {
    log(Level::Default, message);
}

void Logger::info(const QString& message) const {
    log(Level::Info, message);
}

void Logger::error(const QString& message) const {
    log(Level::Error, message);
}

void Logger::log(Level level, const QString& message) const {
    emitRecord(Record{subsystem_, category_, level, message});
}

const Logger& defaultLog() {
    static const Logger* log = new Logger;
    return *log;
}

void message(const QString& text) {
    emitRecord(Record{QString(), QStringLiteral("message"), Level::Default, text});
}

Sink setSink(Sink sink) {
    State& s = state();
    std::lock_guard lock(s.sinkMutex);
    Sink previous = std::move(s.sink);
    s.sink = std::move(sink);
    return previous;
}

} // namespace platform::logging
