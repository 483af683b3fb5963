// The other process the hostile-file tests (user_defaults_hostile_tests.cpp)
// start: `user_defaults_helper <task> <settings file>`. Exits with 0 when the
// task is done.
#include "platform/UserDefaults.h"

#include <QFile>
#include <QString>

int main(int argc, char** argv) {
    if (argc != 3) {
        return 2;
    }
    const QString task = QString::fromUtf8(argv[1]);
    platform::UserDefaults store(QFile::decodeName(argv[2]));
    if (task == QLatin1String("store theirs")) {
        return store.setValue(QStringLiteral("theirs"), 2) && store.synchronize() ? 0 : 1;
    }
    if (task == QLatin1String("write until killed")) {
        for (int i = 0;; ++i) {
            store.setValue(QStringLiteral("large"), QString(2 << 20, QLatin1Char('a' + i % 26)));
            store.synchronize();
        }
    }
    return 2;
}
