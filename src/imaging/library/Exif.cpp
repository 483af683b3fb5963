/*
 * Builds each property, section and EXIF set by moving every argument into its member, and hashes
 * properties and sections.
 */
#include "imaging/library/Exif.h"

namespace library {

Property::Property(QString id, QString key, QString name, QVariant value)
    : id_(std::move(id)), key_(std::move(key)), name_(std::move(name)), value_(std::move(value)) {}

PropSection::PropSection(QString id, QString key, QString name, QList<Property> properties)
    : id_(std::move(id)), key_(std::move(key)), name_(std::move(name)),
      properties_(std::move(properties)) {}

// Only the id is hashed, so objects equal under the id-only operator== always fall into the same
// bucket.
size_t qHash(const Property& property, size_t seed) noexcept {
    return qHash(property.id(), seed);
}

size_t qHash(const PropSection& section, size_t seed) noexcept {
    return qHash(section.id(), seed);
}

EXIF::EXIF(QStringList sections, QList<PropSection> properties, QHash<QString, PropertyType> type)
    : sections(std::move(sections)), properties(std::move(properties)), type(std::move(type)) {}

} // namespace library
