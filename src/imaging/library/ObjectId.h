// The primary key of the library's stored objects: a 12-byte object id laid
// out as in BSON (4 bytes of creation seconds, 5 random bytes chosen once per
// process, a 3-byte counter that starts at a random value), all big-endian.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <array>
#include <compare>
#include <cstddef>
#include <optional>

namespace library {

class ObjectId {
public:
    static constexpr std::size_t size = 12;

    // The id of all zero bytes.
    ObjectId() = default;

    // A new id, different from every other one this process generates.
    static ObjectId generate();

    // The id of 12 bytes, or none for any other length.
    static std::optional<ObjectId> fromBytes(const QByteArray& bytes);
    // The id of 24 hexadecimal digits (either case), or none.
    static std::optional<ObjectId> fromString(const QString& text);

    QByteArray toBytes() const;
    // 24 lowercase hexadecimal digits.
    QString toString() const;

    const std::array<unsigned char, size>& bytes() const { return bytes_; }

    friend bool operator==(const ObjectId&, const ObjectId&) = default;
    friend auto operator<=>(const ObjectId&, const ObjectId&) = default;

private:
    std::array<unsigned char, size> bytes_{};
};

size_t qHash(const ObjectId& id, size_t seed = 0) noexcept;

} // namespace library

Q_DECLARE_METATYPE(library::ObjectId)
