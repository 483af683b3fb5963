// One step of a stored program, as the capture code runs it.
#pragma once

#include <QObject>

#include <cstdint>

namespace cli {

class CustomStep : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint32 index READ index WRITE setIndex)
    Q_PROPERTY(bool isBulb READ isBulb WRITE setIsBulb)
    Q_PROPERTY(qint32 shutterSpeed READ shutterSpeed WRITE setShutterSpeed)
    Q_PROPERTY(qint32 iso READ iso WRITE setIso)
    Q_PROPERTY(qint32 fNumber READ fNumber WRITE setFNumber)

public:
    CustomStep(std::int32_t index, bool isBulb, std::int32_t shutterSpeed, std::int32_t iso,
               std::int32_t fNumber, QObject* parent = nullptr);

    // The step's number in its program (not read by the capture code).
    std::int32_t index() const { return index_; }
    void setIndex(std::int32_t index) { index_ = index; }
    // The step is a bulb exposure.
    bool isBulb() const { return isBulb_; }
    void setIsBulb(bool isBulb) { isBulb_ = isBulb; }
    // Position in the camera's shutter-speed list, or the bulb time in whole
    // seconds when isBulb.
    std::int32_t shutterSpeed() const { return shutterSpeed_; }
    void setShutterSpeed(std::int32_t shutterSpeed) { shutterSpeed_ = shutterSpeed; }
    // Position in the camera's ISO list.
    std::int32_t iso() const { return iso_; }
    void setIso(std::int32_t iso) { iso_ = iso; }
    // Position in the camera's aperture list.
    std::int32_t fNumber() const { return fNumber_; }
    void setFNumber(std::int32_t fNumber) { fNumber_ = fNumber; }

private:
    std::int32_t index_ = 0;
    bool isBulb_ = false;
    std::int32_t shutterSpeed_ = 0;
    std::int32_t iso_ = 0;
    std::int32_t fNumber_ = 0;
};

} // namespace cli
