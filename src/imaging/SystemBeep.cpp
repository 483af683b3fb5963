/*
 * Sounds the beep through one process-wide replaceable handler, a function-local static that
 * setBeepHandler swaps out.
 */
#include "imaging/SystemBeep.h"

#include <QApplication>

#include <utility>

namespace imaging {
namespace {

BeepHandler& handler() {
    static BeepHandler current;
    return current;
}

} // namespace

void systemBeep() {
    if (handler()) {
        handler()();
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::beep();
    }
}

BeepHandler setBeepHandler(BeepHandler replacement) {
    return std::exchange(handler(), std::move(replacement));
}

} // namespace imaging
