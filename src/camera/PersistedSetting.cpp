/*
 * Non-template helpers that PersistedSetting<T>::value and setValue call. Readers check stored
 * values of each kind; the store functions read and write the standard user-defaults store; and an
 * unusable stored value is reported to the default log.
 */
#include "camera/PersistedSetting.h"

#include "camera/StoredValues.h"
#include "platform/Log.h"
#include "platform/UserDefaults.h"

#include <cmath>

namespace camera {

std::optional<std::int64_t> readInteger32(const QVariant& stored) {
    // A 32-bit integer is widened to 64 bits; anything else gives none.
    if (const std::optional<std::int32_t> n = exactInteger32(stored)) {
        return *n;
    }
    return std::nullopt;
}

std::optional<bool> readBool(const QVariant& stored) {
    return exactBool(stored);
}

PersistedSetting<double>::Reader readReal(std::optional<double> minimum,
                                          std::optional<double> maximum) {
    // The bounds are captured by value, so the reader keeps them after the caller's optionals are
    // gone.
    return [minimum, maximum](const QVariant& stored) -> std::optional<double> {
        const std::optional<double> x = exactReal(stored);
        // NaN and infinities are refused before the range check. With bounds 0.1 and 60, a stored
        // 0.05 or 61 reads as none and the setting falls back to its default.
        if (!x || !std::isfinite(*x) || (minimum && *x < *minimum) || (maximum && *x > *maximum)) {
            return std::nullopt;
        }
        return x;
    };
}

QVariant storedValue(const QString& key) {
    return platform::UserDefaults::standard().objectForKey(key);
}

void logUnusableValue(const QString& key, const QVariant& stored, const QString& defaultText) {
    // The message names the key, the stored value's type and text, and the default used instead.
    platform::logging::defaultLog().error(
        QStringLiteral("The stored value of \"") + key + QStringLiteral("\" cannot be used (") +
        QString::fromUtf8(stored.typeName()) + QStringLiteral(" ") + stored.toString() +
        QStringLiteral("); using ") + defaultText);
}

void storeValue(const QString& key, const QVariant& value) {
    platform::UserDefaults::standard().setValue(key, value);
}

} // namespace camera
