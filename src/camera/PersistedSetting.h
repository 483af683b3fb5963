// One capture setting kept in the standard user-defaults store under a fixed
// key, as the camera model's persisted mirrors use it.
//
// A read gives the stored value when it is one the setting can take, and
// otherwise the setting's default: when the key is absent, and also when the
// stored value has another type, is not finite, does not fit 32 bits or lies
// outside the setting's range (a hand-edited file must not make the live view
// spin or a pause outlast any cancel). An unusable stored value is logged and
// left in the store until the model writes the setting again.
#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

namespace camera {

template <typename T> class PersistedSetting {
public:
    // Reads a stored value; none when the setting cannot take it.
    using Reader = std::function<std::optional<T>(const QVariant&)>;

    PersistedSetting(QString key, T defaultValue, Reader reader)
        : key_(std::move(key)), default_(std::move(defaultValue)), reader_(std::move(reader)) {}

    const QString& key() const { return key_; }
    const T& defaultValue() const { return default_; }

    // The stored value, or the default.
    T value() const;
    // Stores the value under the key.
    void setValue(const T& value) const;

private:
    QString key_;
    T default_;
    Reader reader_;
};

// Readers of the settings' kinds.
// An integer that fits 32 bits (also a double without a fraction).
std::optional<std::int64_t> readInteger32(const QVariant& stored);
// A Boolean (also a number that is exactly 0 or 1).
std::optional<bool> readBool(const QVariant& stored);
// A finite number within [minimum, maximum] (each bound optional).
PersistedSetting<double>::Reader readReal(std::optional<double> minimum,
                                          std::optional<double> maximum);

// The stored value and what became of it, for the log.
QVariant storedValue(const QString& key);
void logUnusableValue(const QString& key, const QVariant& stored, const QString& defaultText);
void storeValue(const QString& key, const QVariant& value);

template <typename T> T PersistedSetting<T>::value() const {
    const QVariant stored = storedValue(key_);
    if (!stored.isValid()) {
        return default_;
    }
    if (std::optional<T> read = reader_(stored)) {
        return *read;
    }
    logUnusableValue(key_, stored, QVariant::fromValue(default_).toString());
    return default_;
}

template <typename T> void PersistedSetting<T>::setValue(const T& value) const {
    if constexpr (std::is_same_v<T, std::int64_t>) {
        storeValue(key_, QVariant::fromValue(qint64(value)));
    } else {
        storeValue(key_, QVariant::fromValue(value));
    }
}

} // namespace camera
