/*
 * Implements the standard adjustments controller. Constant tables pair each published number and
 * flag with its name, and that table order drives name lookup, the tonal name list and the fields
 * of a saved record. The constructor gives each published number and showCropped a rule that flips
 * value while shouldNotify is set. It gives isChanging a rule that hands the change to
 * followChanging, which saves at the end of a change. Saving builds an Adjustment from the tonal
 * values and the locked crop corners and writes it into the image Asset's capped history.
 */
#include "imaging/AdjustmentsController.h"

#include "imaging/AdjustmentHistory.h"
#include "imaging/ImageObj.h"
#include "imaging/ImageProvider.h"
#include "imaging/library/StoredObjects.h"
#include "platform/Log.h"

#include <algorithm>
#include <array>

namespace imaging {
namespace {

using Number = platform::Published<double> AdjustmentsController::*;
using Flag = platform::Published<bool> AdjustmentsController::*;

// Pairs a name with a pointer to member, so one table can read or write the value of any
// controller instance through this->*member.
struct NamedNumber {
    const char* name;
    Number member;
};

// The twenty tonal values, in order, then the other numbers reachable by
// name.
constexpr std::array<NamedNumber, 20> tonalValues{{
    {"brilliance", &AdjustmentsController::brilliance},
    {"exposure", &AdjustmentsController::exposure},
    {"highlights", &AdjustmentsController::highlights},
    {"shadows", &AdjustmentsController::shadows},
    {"shadowRadius", &AdjustmentsController::shadowRadius},
    {"brightness", &AdjustmentsController::brightness},
    {"contrast", &AdjustmentsController::contrast},
    {"blackPoint", &AdjustmentsController::blackPoint},
    {"saturation", &AdjustmentsController::saturation},
    {"vibrance", &AdjustmentsController::vibrance},
    {"cast", &AdjustmentsController::cast},
    {"intensity", &AdjustmentsController::intensity},
    {"neutrals", &AdjustmentsController::neutrals},
    {"tone", &AdjustmentsController::tone},
    {"grain", &AdjustmentsController::grain},
    {"sharpnessLuminance", &AdjustmentsController::sharpnessLuminance},
    {"unsharpMask", &AdjustmentsController::unsharpMask},
    {"unsharpMaskRadius", &AdjustmentsController::unsharpMaskRadius},
    {"noiseLevel", &AdjustmentsController::noiseLevel},
    {"sharpness", &AdjustmentsController::sharpness},
}};
// Reachable by name, but left out of makeAdjustment and tonalValueNames, which walk tonalValues
// only.
constexpr std::array<NamedNumber, 5> otherNumbers{{
    {"magnification", &AdjustmentsController::magnification},
    {"x", &AdjustmentsController::x},
    {"y", &AdjustmentsController::y},
    {"width", &AdjustmentsController::width},
    {"height", &AdjustmentsController::height},
}};

struct NamedFlag {
    const char* name;
    Flag member;
};
constexpr std::array<NamedFlag, 3> flags{{
    {"isChanging", &AdjustmentsController::isChanging},
    {"value", &AdjustmentsController::value},
    {"showCropped", &AdjustmentsController::showCropped},
}};

// A linear search with an exact, case-sensitive match; the end iterator means the name is not in
// this table.
template <typename Table> auto findNamed(const Table& table, const QString& name) {
    return std::find_if(table.begin(), table.end(),
                        [&](const auto& entry) { return name == QLatin1String(entry.name); });
}

} // namespace

AdjustmentsController::AdjustmentsController() {
    // Neither value nor isChanging gets this rule, so flipping value here does not start another
    // notification.
    const auto notify = [this](const auto&) {
        if (shouldNotify) {
            value = !value();
        }
    };
    for (const NamedNumber& entry : tonalValues) {
        (this->*entry.member).setRule(notify);
    }
    for (const NamedNumber& entry : otherNumbers) {
        (this->*entry.member).setRule(notify);
    }
    showCropped.setRule(notify);
    // The rule's argument is passed on as the previous state, while isChanging() supplies the new
    // one. delegate.data() is null once the model is gone, which followChanging tolerates.
    isChanging.setRule([this](const bool& wasChanging) {
        history::followChanging(delegate.data(), &ImageProvider::isStdAdjustmentChanging,
                                isChanging(), wasChanging, value, [this] { saveAdjustment(); });
    });
}

AdjustmentsController::~AdjustmentsController() = default;

std::optional<QPointF> AdjustmentsController::startPoint() const {
    std::lock_guard lock(cropMutex_);
    return startPoint_;
}

void AdjustmentsController::setStartPoint(std::optional<QPointF> point) {
    std::lock_guard lock(cropMutex_);
    startPoint_ = point;
}

std::optional<QPointF> AdjustmentsController::endPoint() const {
    std::lock_guard lock(cropMutex_);
    return endPoint_;
}

void AdjustmentsController::setEndPoint(std::optional<QPointF> point) {
    std::lock_guard lock(cropMutex_);
    endPoint_ = point;
}

CropPoints AdjustmentsController::cropPoints() const {
    std::lock_guard lock(cropMutex_);
    // Both reads happen under one lock, so the render thread never pairs a start from one crop
    // with an end from another.
    return CropPoints{startPoint_, endPoint_};
}

const QStringList& AdjustmentsController::tonalValueNames() {
    // Built once on first use from tonalValues, so its order matches the order makeAdjustment
    // writes.
    static const QStringList names = [] {
        QStringList list;
        for (const NamedNumber& entry : tonalValues) {
            list.append(QString::fromLatin1(entry.name));
        }
        return list;
    }();
    return names;
}

QVariant AdjustmentsController::valueForKey(const QString& name) const {
    // The tables are searched in the order tonal, other numbers, flags, and the first hit wins.
    if (const auto it = findNamed(tonalValues, name); it != tonalValues.end()) {
        return (this->*it->member)();
    }
    if (const auto it = findNamed(otherNumbers, name); it != otherNumbers.end()) {
        return (this->*it->member)();
    }
    if (const auto it = findNamed(flags, name); it != flags.end()) {
        return (this->*it->member)();
    }
    return QVariant();
}

bool AdjustmentsController::setValueForKey(const QString& name, const QVariant& newValue) {
    const auto setNumber = [&](platform::Published<double>& number) {
        bool ok = false;
        // A variant that does not convert, such as the string "abc", leaves the value untouched
        // and returns false, so no rule fires.
        const double converted = newValue.toDouble(&ok);
        if (ok) {
            number = converted;
        }
        return ok;
    };
    if (const auto it = findNamed(tonalValues, name); it != tonalValues.end()) {
        return setNumber(this->*it->member);
    }
    if (const auto it = findNamed(otherNumbers, name); it != otherNumbers.end()) {
        return setNumber(this->*it->member);
    }
    if (const auto it = findNamed(flags, name); it != flags.end()) {
        if (!newValue.canConvert<bool>()) {
            return false;
        }
        // Assigning through the published flag runs its rule, so setting isChanging by name also
        // updates the model and may save.
        this->*it->member = newValue.toBool();
        return true;
    }
    return false;
}

void AdjustmentsController::saveAdjustment() {
    const QString failure = QStringLiteral("Error saving adjustment");
    const std::shared_ptr<library::Asset> asset = history::assetOfImage(delegate.data());
    // Without an asset nothing is written, and the failure is only logged, with no beep.
    if (!asset) {
        platform::logging::defaultLog().error(failure);
        return;
    }
    const std::shared_ptr<library::Adjustment> adjustment = makeAdjustment();
    adjustment->asset = asset;
    writeAdjustment(adjustment, asset);
    if (ImageObj* image = delegate ? delegate->imageObj.get() : nullptr) {
        image->hasAdjustments = true;
        // Width is end x minus start x. Corners (10, 200) and (110, 50) give width 100, so the
        // image counts as cropped, with height -150.
        image->isCropped = adjustment->width() > 0;
    }
}

std::shared_ptr<library::Adjustment> AdjustmentsController::makeAdjustment() const {
    auto adjustment = std::make_shared<library::Adjustment>();
    for (const NamedNumber& entry : tonalValues) {
        adjustment->setValue(QString::fromLatin1(entry.name), (this->*entry.member)());
    }
    const CropPoints crop = cropPoints();
    // When either corner is missing, the crop fields are not set and keep the record's defaults.
    if (crop.startPoint && crop.endPoint) {
        adjustment->x = crop.startPoint->x();
        adjustment->y = crop.startPoint->y();
        adjustment->width = crop.endPoint->x() - crop.startPoint->x();
        adjustment->height = crop.endPoint->y() - crop.startPoint->y();
    }
    return adjustment;
}

void AdjustmentsController::appendAdjustment(const std::shared_ptr<library::Asset>& asset,
                                             const std::shared_ptr<library::Adjustment>& adjustment,
                                             library::Database& database) {
    // The 101st record pushes the list over maximumRecords, so the oldest by date is deleted in
    // the same transaction.
    history::appendCapped(asset->adjustments, adjustment, database);
}

void AdjustmentsController::writeAdjustment(const std::shared_ptr<library::Adjustment>& adjustment,
                                            const std::shared_ptr<library::Asset>& asset) {
    history::writeToHistory(
        asset, [&](library::Database& database) { appendAdjustment(asset, adjustment, database); },
        QStringLiteral("Error saving adjustment"));
}

} // namespace imaging
