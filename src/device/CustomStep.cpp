/*
 * Builds one program step, storing each constructor argument through its setter and handing the
 * QObject parent to the base.
 */
#include "device/CustomStep.h"

namespace cli {

CustomStep::CustomStep(std::int32_t index, bool isBulb, std::int32_t shutterSpeed, std::int32_t iso,
                       std::int32_t fNumber, QObject* parent)
    : QObject(parent) {
    setIndex(index);
    setIsBulb(isBulb);
    setShutterSpeed(shutterSpeed);
    setIso(iso);
    setFNumber(fNumber);
}

} // namespace cli
