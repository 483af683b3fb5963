/*
 * Implements the untemplated parts of the object layer: property registration, schema lookup by
 * name, bringing variants to a kind's stored form, and sorting unstored objects. Each property
 * member registers itself with its owner while it is constructed and gets back its index. That
 * index matches the property's position in the schema that schemaOf records from a prototype, so
 * name-based access goes from name to schema index to property pointer. normalizeValue gates
 * variant writes to scalars, and compareValues orders objects for sortUnstored.
 */
#include "imaging/library/BaseObject.h"

#include <QTimeZone>

#include "platform/Log.h"

#include <cmath>

namespace library {
namespace {

// Orders two normalized values of a kind; absent values first.
int compareValues(const QVariant& a, const QVariant& b, ValueKind kind) {
    // Absent values sort first: with a invalid and b valid this gives 0 - 1 = -1; with both
    // invalid it gives 0.
    if (!a.isValid() || !b.isValid()) {
        return int(a.isValid()) - int(b.isValid());
    }
    // The three-way result is built from operator< alone, so any type with only operator< can be
    // ordered.
    const auto order = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    switch (kind) {
    case ValueKind::ObjectId:
        return order(a.value<ObjectId>(), b.value<ObjectId>());
    case ValueKind::Bool:
        return order(a.toBool(), b.toBool());
    case ValueKind::Int:
        return order(a.toLongLong(), b.toLongLong());
    case ValueKind::Double:
        return order(a.toDouble(), b.toDouble());
    case ValueKind::String:
        // QString::compare may return any negative or positive number, not just -1 or 1; callers
        // only test the sign.
        return a.toString().compare(b.toString());
    case ValueKind::Date:
        return order(a.toDateTime(), b.toDateTime());
    case ValueKind::Link:
    case ValueKind::List:
    case ValueKind::LinkingObjects:
        // sortUnstored rejects non-scalar kinds before sorting, so these never reach here from it;
        // they would compare equal.
        break;
    }
    return 0;
}

// Only bool and numeric variants count as numbers; a string such as "3" is refused even though
// QVariant could convert it.
bool isNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

} // namespace

int ObjectSchema::indexOf(const QString& name) const {
    for (std::size_t i = 0; i < properties.size(); ++i) {
        if (properties[i].name == name) {
            return int(i);
        }
    }
    return -1;
}

namespace detail {

bool isScalar(ValueKind kind) {
    switch (kind) {
    case ValueKind::ObjectId:
    case ValueKind::Bool:
    case ValueKind::Int:
    case ValueKind::Double:
    case ValueKind::String:
    case ValueKind::Date:
        return true;
    case ValueKind::Link:
    case ValueKind::List:
    case ValueKind::LinkingObjects:
        break;
    }
    return false;
}

PropertyBase::PropertyBase(BaseObject* owner, const char* name, ValueKind kind, bool optional,
                           const char* objectClass, const char* originProperty)
    : owner_(owner), index_(owner->addProperty(this)), name_(name), kind_(kind),
      optional_(optional), objectClass_(objectClass), originProperty_(originProperty) {}

PropertyInfo PropertyBase::info() const {
    PropertyInfo info;
    info.name = QString::fromLatin1(name_);
    info.kind = kind_;
    info.optional = optional_;
    info.objectClass = objectClass_ ? QString::fromLatin1(objectClass_) : QString();
    info.originProperty = originProperty_ ? QString::fromLatin1(originProperty_) : QString();
    return info;
}

bool normalizeValue(const QVariant& value, ValueKind kind, bool optional, QVariant* out) {
    if (!value.isValid()) {
        *out = QVariant();
        // An absent value is accepted only for an optional property; out is cleared either way.
        return optional;
    }
    bool fits = false;
    QVariant normalized = value;
    switch (kind) {
    case ValueKind::ObjectId:
        fits = value.typeId() == qMetaTypeId<ObjectId>();
        break;
    case ValueKind::Bool:
        fits = isNumber(value);
        // The stored form is the kind's own type, so an Int is always kept as a qint64, whichever
        // number type came in.
        normalized = QVariant(value.toBool());
        break;
    case ValueKind::Int:
        fits = isNumber(value);
        normalized = QVariant(value.toLongLong());
        break;
    case ValueKind::Double:
        fits = isNumber(value);
        normalized = QVariant(value.toDouble());
        break;
    case ValueKind::String:
        fits = value.typeId() == QMetaType::QString;
        break;
    case ValueKind::Date:
        // An invalid QDateTime is refused, so only valid dates reach storage.
        fits = value.typeId() == QMetaType::QDateTime && value.toDateTime().isValid();
        break;
    case ValueKind::Link:
    case ValueKind::List:
    case ValueKind::LinkingObjects:
        break;
    }
    if (fits) {
        *out = normalized;
    }
    return fits;
}

} // namespace detail

BaseObject::BaseObject() = default;
BaseObject::~BaseObject() = default;

const ObjectSchema& BaseObject::objectSchema() const {
    return schemaOf<BaseObject>();
}

int BaseObject::addProperty(detail::PropertyBase* property) {
    // The index is the vector's size at push time, so properties are numbered in member
    // declaration order, the same order schemaOf records.
    properties_.push_back(property);
    return int(properties_.size()) - 1;
}

QVariant BaseObject::value(const QString& name) const {
    const int index = objectSchema().indexOf(name);
    // This relies on properties_ lining up with objectSchema(); an unknown name yields an invalid
    // variant.
    return index < 0 ? QVariant() : properties_[size_t(index)]->variantValue();
}

bool BaseObject::setValue(const QString& name, const QVariant& value) {
    const int index = objectSchema().indexOf(name);
    return index >= 0 && properties_[size_t(index)]->setVariantValue(value);
}

bool BaseObject::sortUnstored(std::vector<std::shared_ptr<BaseObject>>& objects,
                              const ObjectSchema& schema, const QString& property, bool ascending) {
    const int index = schema.indexOf(property);
    // Links and collections have no order, so they are refused along with unknown names, and the
    // vector is left as it was.
    if (index < 0 || !detail::isScalar(schema.properties[size_t(index)].kind)) {
        platform::logging::defaultLog().error(
            QStringLiteral("Error sorting %1: no property %2").arg(schema.className, property));
        return false;
    }
    const ValueKind kind = schema.properties[size_t(index)].kind;
    // stable_sort keeps the original order among equal values. Descending order flips the test
    // instead of reversing the result, so ties keep that order too.
    std::stable_sort(objects.begin(), objects.end(), [&](const auto& a, const auto& b) {
        // The schema's index is applied to each object's properties_, so every object must have
        // the layout of the given schema.
        const int c = compareValues(a->properties_[size_t(index)]->variantValue(),
                                    b->properties_[size_t(index)]->variantValue(), kind);
        return ascending ? c < 0 : c > 0;
    });
    return true;
}

} // namespace library
