// The program's logs: the default log object, further log objects with a
// subsystem and category, and the bridge's message log. Levels default,
// info and error. Tests may capture every record with setSink.
//
// Without a sink, records go through Qt's logging (its message handler,
// standard error by default) in the category "default" (default log object),
// "<subsystem>.<category>" (further log objects) or "message" (message log),
// at Qt's info (default level), debug (info level) or critical (error level)
// type, so QT_LOGGING_RULES can filter them. A message's own final line end
// is not doubled. Records logged while the process ends, after Qt's logging
// has gone, are written to standard error directly. All functions are
// thread-safe.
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
