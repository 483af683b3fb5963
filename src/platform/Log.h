// The program's logs: the default log object, further log objects with a
// subsystem and category, and the bridge's message log. Levels default,
// info and error. Tests may capture every record with setSink.
#pragma once

#include <QString>
#include <functional>

namespace platform::logging {

enum class Level { Default, Info, Error };

struct Record {
    QString subsystem; // empty for the default log object and the message log
    QString category;  // empty for the default log object; "message" for the message log
    Level level = Level::Default;
    QString message;
};

class Logger {
public:
    Logger() = default; // the default log object
    Logger(QString subsystem, QString category);

    void log(const QString& message) const; // default level
    void info(const QString& message) const;
    void error(const QString& message) const;
    void log(Level level, const QString& message) const;

    const QString& subsystem() const { return subsystem_; }
    const QString& category() const { return category_; }

private:
    QString subsystem_;
    QString category_;
};

// The default log object.
const Logger& defaultLog();

// The bridge's message log (one line per message, as written).
void message(const QString& text);

// Replaces the sink (nullptr restores the default, Qt's message handler
// through logging categories). Returns the previous sink.
using Sink = std::function<void(const Record&)>;
Sink setSink(Sink sink);

} // namespace platform::logging
