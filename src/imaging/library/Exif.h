// A small model for showing an image's metadata grouped into sections.
// Sections and properties are identified by `id` alone: two with the same id
// are equal and hash alike, whatever else they hold.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace library {

// The kind of a property's value.
enum class PropertyType { string, number };

inline size_t qHash(PropertyType type, size_t seed = 0) noexcept {
    return ::qHash(int(type), seed);
}

// One named value.
class Property {
public:
    Property(QString id, QString key, QString name, QVariant value);

    const QString& id() const { return id_; }
    const QString& key() const { return key_; }
    const QString& name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    const QVariant& value() const { return value_; }

    friend bool operator==(const Property& a, const Property& b) { return a.id_ == b.id_; }

private:
    QString id_;
    QString key_;
    QString name_;
    QVariant value_;
};

// One section with its properties, in display order.
class PropSection {
public:
    PropSection(QString id, QString key, QString name, QList<Property> properties = {});

    const QString& id() const { return id_; }
    const QString& key() const { return key_; }
    const QString& name() const { return name_; }
    void setName(const QString& name) { name_ = name; }
    const QList<Property>& properties() const { return properties_; }
    void setProperties(const QList<Property>& properties) { properties_ = properties; }

    friend bool operator==(const PropSection& a, const PropSection& b) { return a.id_ == b.id_; }

private:
    QString id_;
    QString key_;
    QString name_;
    QList<Property> properties_;
};

size_t qHash(const Property& property, size_t seed = 0) noexcept;
size_t qHash(const PropSection& section, size_t seed = 0) noexcept;

// The section keys in display order, the sections and the kind of value for
// each key; all fixed at creation.
class EXIF {
public:
    EXIF(QStringList sections, QList<PropSection> properties, QHash<QString, PropertyType> type);

    const QStringList sections;
    const QList<PropSection> properties;
    const QHash<QString, PropertyType> type;
};

} // namespace library
