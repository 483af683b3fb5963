// The object layer of the asset library: stored object classes derive from
// BaseObject and declare their properties as members, in declaration order:
//
//     class Asset : public BaseObject {
//     public:
//         Persisted<QString> filename{this, "filename"};
//         Persisted<qint64> rating{this, "rating"};
//         List<Adjustment> adjustments{this, "adjustments"};
//         ...
//     };
//
// An object is unstored from its creation until it is added to a database in
// a write transaction (Database::add, or appending it to a list of a stored
// object); until then it holds its values itself. Once stored, every read of a
// property reads the database and every write writes it; writes are allowed
// only inside a write transaction of that database (Database::write). A
// refused or failed write is logged and makes the transaction fail; nothing
// throws.
//
// Stored objects keep their database handle open and belong to the thread
// that uses that handle.
#pragma once

#include "imaging/library/ObjectId.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace library {

class BaseObject;
class Database;

// The kinds of stored values.
enum class ValueKind { ObjectId, Bool, Int, Double, String, Date, Link, List, LinkingObjects };

struct PropertyInfo {
    QString name;
    ValueKind kind = ValueKind::Int;
    bool optional = false;
    QString objectClass;    // links, lists and linking objects: the class they reach
    QString originProperty; // linking objects: the list of objectClass that links here
};

struct ObjectSchema {
    QString className;
    std::vector<PropertyInfo> properties;

    // The position of the named property, or -1.
    int indexOf(const QString& name) const;
};

// The schema of a stored class, made once from an object of it.
template <typename T> const ObjectSchema& schemaOf();

using ObjectFactory = std::shared_ptr<BaseObject> (*)();
template <typename T> std::shared_ptr<BaseObject> makeObject() {
    return std::make_shared<T>();
}

namespace detail {

// What every declared property shares: its owner, its place and its kind.
class PropertyBase {
public:
    PropertyBase(const PropertyBase&) = delete;
    PropertyBase& operator=(const PropertyBase&) = delete;

    const char* name() const { return name_; }
    ValueKind kind() const { return kind_; }
    bool isOptional() const { return optional_; }
    PropertyInfo info() const;

    // The value as a variant: scalars as their value (an absent optional
    // value as an invalid variant), links as std::shared_ptr<BaseObject>,
    // lists and linking objects as std::vector<std::shared_ptr<BaseObject>>.
    virtual QVariant variantValue() const = 0;
    // Sets a scalar or link from a variant of its own type; false when the
    // variant does not fit or the property cannot be set.
    virtual bool setVariantValue(const QVariant& value) = 0;

    // The objects an unstored link or list holds.
    virtual std::vector<std::shared_ptr<BaseObject>> unstoredObjects() const { return {}; }
    // The value an unstored scalar holds.
    virtual QVariant unstoredValue() const { return {}; }
    // Drops the objects an unstored link or list held, once the object is
    // stored for good (unstored objects that reach each other would
    // otherwise keep each other alive).
    virtual void releaseUnstoredObjects() {}

protected:
    PropertyBase(BaseObject* owner, const char* name, ValueKind kind, bool optional,
                 const char* objectClass = nullptr, const char* originProperty = nullptr);
    virtual ~PropertyBase() = default;

    BaseObject* owner_;
    int index_;

private:
    const char* name_;
    ValueKind kind_;
    bool optional_;
    const char* objectClass_;
    const char* originProperty_;
};

template <typename T> struct ValueTraits;

#define KV_LIBRARY_VALUE_TRAITS(Type, Kind, Optional)                                              \
    template <> struct ValueTraits<Type> {                                                         \
        static constexpr ValueKind kind = ValueKind::Kind;                                         \
        static constexpr bool optional = Optional;                                                 \
    };
KV_LIBRARY_VALUE_TRAITS(ObjectId, ObjectId, false)
KV_LIBRARY_VALUE_TRAITS(bool, Bool, false)
KV_LIBRARY_VALUE_TRAITS(qint64, Int, false)
KV_LIBRARY_VALUE_TRAITS(double, Double, false)
KV_LIBRARY_VALUE_TRAITS(QString, String, false)
KV_LIBRARY_VALUE_TRAITS(std::optional<QString>, String, true)
KV_LIBRARY_VALUE_TRAITS(QDateTime, Date, false)
KV_LIBRARY_VALUE_TRAITS(std::optional<QDateTime>, Date, true)
#undef KV_LIBRARY_VALUE_TRAITS

// Scalar values to and from the variants the database layer works with.
template <typename T> QVariant toVariant(const T& value) {
    return QVariant::fromValue(value);
}
template <typename T> QVariant toVariant(const std::optional<T>& value) {
    return value ? QVariant::fromValue(*value) : QVariant();
}
template <typename T> T fromVariant(const QVariant& value) {
    if constexpr (std::is_same_v<T, std::optional<QString>>) {
        return value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
    } else if constexpr (std::is_same_v<T, std::optional<QDateTime>>) {
        return value.isValid() ? std::optional<QDateTime>(value.toDateTime()) : std::nullopt;
    } else {
        return value.value<T>();
    }
}

// Whether a kind is a single stored value (not a link or a collection).
bool isScalar(ValueKind kind);

// Brings a variant to the stored form of the kind (a bool, qint64, double,
// QString, QDateTime or ObjectId variant; an invalid variant for an absent
// optional value). False when the variant does not fit the kind.
bool normalizeValue(const QVariant& value, ValueKind kind, bool optional, QVariant* out);

} // namespace detail

// A stored scalar property: bool, qint64, double, QString, QDateTime,
// ObjectId, or an optional QString or QDateTime.
template <typename T> class Persisted : public detail::PropertyBase {
public:
    Persisted(BaseObject* owner, const char* name, T initial = T())
        : PropertyBase(owner, name, detail::ValueTraits<T>::kind, detail::ValueTraits<T>::optional),
          value_(std::move(initial)) {}

    T get() const;
    T operator()() const { return get(); }
    void set(const T& value);
    Persisted& operator=(const T& value) {
        set(value);
        return *this;
    }

    QVariant variantValue() const override { return detail::toVariant(get()); }
    bool setVariantValue(const QVariant& value) override;
    QVariant unstoredValue() const override { return detail::toVariant(value_); }

private:
    T value_;
};

// A link to one object of class T, or none.
template <typename T> class Link : public detail::PropertyBase {
public:
    Link(BaseObject* owner, const char* name)
        : PropertyBase(owner, name, ValueKind::Link, true, T::typeName) {}

    std::shared_ptr<T> get() const;
    std::shared_ptr<T> operator()() const { return get(); }
    void set(const std::shared_ptr<T>& target);
    Link& operator=(const std::shared_ptr<T>& target) {
        set(target);
        return *this;
    }

    QVariant variantValue() const override;
    bool setVariantValue(const QVariant& value) override;
    std::vector<std::shared_ptr<BaseObject>> unstoredObjects() const override;
    void releaseUnstoredObjects() override { target_.reset(); }

private:
    std::shared_ptr<T> target_;
};

// An ordered to-many list of links to objects of class T. The list itself is
// fixed for the life of its object; only its contents change.
template <typename T> class List : public detail::PropertyBase {
public:
    List(BaseObject* owner, const char* name)
        : PropertyBase(owner, name, ValueKind::List, false, T::typeName) {}

    qint64 size() const;
    bool isEmpty() const { return size() == 0; }
    // The object at a position, or none outside the list.
    std::shared_ptr<T> at(qint64 position) const;
    std::vector<std::shared_ptr<T>> objects() const;
    // The objects ordered by one of their scalar properties (ties keep the
    // list's order). An unknown property name is logged and gives the list's
    // order.
    std::vector<std::shared_ptr<T>> sorted(const QString& property, bool ascending = true) const;

    // Appends an object; appending an unstored object to the list of a
    // stored one stores it.
    bool append(const std::shared_ptr<T>& object);
    // Takes the entry at a position out of the list (the object stays).
    bool remove(qint64 position);

    QVariant variantValue() const override;
    bool setVariantValue(const QVariant&) override { return false; }
    std::vector<std::shared_ptr<BaseObject>> unstoredObjects() const override;
    void releaseUnstoredObjects() override { objects_.clear(); }

private:
    std::vector<std::shared_ptr<T>> objects_;
};

// The objects of class T whose list `originProperty` holds this object;
// computed, not stored. Always empty for an unstored object.
template <typename T> class LinkingObjects : public detail::PropertyBase {
public:
    LinkingObjects(BaseObject* owner, const char* name, const char* originProperty)
        : PropertyBase(owner, name, ValueKind::LinkingObjects, false, T::typeName, originProperty) {
    }

    qint64 size() const { return qint64(objects().size()); }
    std::vector<std::shared_ptr<T>> objects() const;

    QVariant variantValue() const override;
    bool setVariantValue(const QVariant&) override { return false; }
};

// The common base of the stored classes, itself a stored class, with the
// primary key `_id`.
class BaseObject {
private:
    // Filled by the property members as they are constructed, so it comes
    // before them.
    std::vector<detail::PropertyBase*> properties_;

public:
    static constexpr char typeName[] = "BaseObject";

    BaseObject();
    virtual ~BaseObject();
    BaseObject(const BaseObject&) = delete;
    BaseObject& operator=(const BaseObject&) = delete;

    // The name of the primary key of this class and of every derived one.
    static QString primaryKey() { return QStringLiteral("_id"); }

    virtual const ObjectSchema& objectSchema() const;
    QString className() const { return objectSchema().className; }

    Persisted<ObjectId> _id{this, "_id", ObjectId::generate()};
    Persisted<QDateTime> tstamp{this, "tstamp", QDateTime::currentDateTimeUtc()};
    Persisted<bool> isHidden{this, "isHidden"};

    bool isStored() const { return bool(database_); }
    // True once the object has been deleted from its database.
    bool isInvalidated() const;
    // The database that holds the object; none while it is unstored.
    std::shared_ptr<Database> database() const { return database_; }
    // Whether both are the same stored object (same file, class and id), or
    // the same unstored one.
    bool isSameObject(const BaseObject& other) const;
    // An identity for lists of the user interface: for a stored object, made
    // of its class and row; for an unstored one, of its address.
    quint64 identity() const;

    // Property access by name (see PropertyBase::variantValue). Unknown names
    // read as an invalid variant and cannot be set.
    QVariant value(const QString& name) const;
    bool setValue(const QString& name, const QVariant& value);

    const std::vector<detail::PropertyBase*>& properties() const { return properties_; }

private:
    friend class detail::PropertyBase;
    template <typename> friend class Persisted;
    template <typename> friend class Link;
    template <typename> friend class List;
    template <typename> friend class LinkingObjects;
    friend class Database;

    int addProperty(detail::PropertyBase* property);

    // Stored access, through the database (see Database).
    QVariant storedValue(int index) const;
    void setStoredValue(int index, const QVariant& value);
    std::shared_ptr<BaseObject> storedLink(int index, ObjectFactory factory) const;
    void setStoredLink(int index, const std::shared_ptr<BaseObject>& target);
    qint64 storedListSize(int index) const;
    std::vector<std::shared_ptr<BaseObject>>
    storedListObjects(int index, ObjectFactory factory, qint64 position = -1,
                      const QString& sortProperty = QString(), bool ascending = true) const;
    bool appendToStoredList(int index, const std::shared_ptr<BaseObject>& object);
    bool removeFromStoredList(int index, qint64 position);
    std::vector<std::shared_ptr<BaseObject>> storedLinkingObjects(int index,
                                                                  ObjectFactory factory) const;
    // Orders unstored objects by a scalar property of theirs.
    static bool sortUnstored(std::vector<std::shared_ptr<BaseObject>>& objects,
                             const ObjectSchema& schema, const QString& property, bool ascending);

    std::shared_ptr<Database> database_;
    ObjectId storedId_;
    bool invalidated_ = false;
};

template <typename T> const ObjectSchema& schemaOf() {
    static const ObjectSchema schema = [] {
        ObjectSchema s;
        s.className = QString::fromLatin1(T::typeName);
        const T prototype;
        for (const detail::PropertyBase* p : prototype.properties()) {
            s.properties.push_back(p->info());
        }
        return s;
    }();
    return schema;
}

// ---------------------------------------------------------------------------
// Template members

template <typename T> T Persisted<T>::get() const {
    if (!owner_->isStored()) {
        return value_;
    }
    return detail::fromVariant<T>(owner_->storedValue(index_));
}

template <typename T> void Persisted<T>::set(const T& value) {
    if (!owner_->isStored()) {
        value_ = value;
        return;
    }
    owner_->setStoredValue(index_, detail::toVariant(value));
}

template <typename T> bool Persisted<T>::setVariantValue(const QVariant& value) {
    QVariant normalized;
    if (!detail::normalizeValue(value, kind(), isOptional(), &normalized)) {
        return false;
    }
    set(detail::fromVariant<T>(normalized));
    return true;
}

template <typename T> std::shared_ptr<T> Link<T>::get() const {
    if (!owner_->isStored()) {
        return target_;
    }
    return std::static_pointer_cast<T>(owner_->storedLink(index_, &makeObject<T>));
}

template <typename T> void Link<T>::set(const std::shared_ptr<T>& target) {
    if (!owner_->isStored()) {
        target_ = target;
        return;
    }
    owner_->setStoredLink(index_, target);
}

template <typename T> QVariant Link<T>::variantValue() const {
    return QVariant::fromValue(std::shared_ptr<BaseObject>(get()));
}

template <typename T> bool Link<T>::setVariantValue(const QVariant& value) {
    if (!value.isValid()) {
        set(nullptr);
        return true;
    }
    if (!value.canConvert<std::shared_ptr<BaseObject>>()) {
        return false;
    }
    const auto object = value.value<std::shared_ptr<BaseObject>>();
    auto target = std::dynamic_pointer_cast<T>(object);
    if (object && !target) {
        return false;
    }
    set(target);
    return true;
}

template <typename T> std::vector<std::shared_ptr<BaseObject>> Link<T>::unstoredObjects() const {
    if (!target_) {
        return {};
    }
    return {target_};
}

template <typename T>
std::vector<std::shared_ptr<T>> castAll(const std::vector<std::shared_ptr<BaseObject>>& objects) {
    std::vector<std::shared_ptr<T>> result;
    result.reserve(objects.size());
    for (const auto& object : objects) {
        result.push_back(std::static_pointer_cast<T>(object));
    }
    return result;
}

template <typename T> qint64 List<T>::size() const {
    return owner_->isStored() ? owner_->storedListSize(index_) : qint64(objects_.size());
}

template <typename T> std::shared_ptr<T> List<T>::at(qint64 position) const {
    if (!owner_->isStored()) {
        return position >= 0 && position < qint64(objects_.size()) ? objects_[size_t(position)]
                                                                   : nullptr;
    }
    if (position < 0) {
        return nullptr;
    }
    const auto found = owner_->storedListObjects(index_, &makeObject<T>, position);
    return found.empty() ? nullptr : std::static_pointer_cast<T>(found.front());
}

template <typename T> std::vector<std::shared_ptr<T>> List<T>::objects() const {
    if (!owner_->isStored()) {
        return objects_;
    }
    return castAll<T>(owner_->storedListObjects(index_, &makeObject<T>));
}

template <typename T>
std::vector<std::shared_ptr<T>> List<T>::sorted(const QString& property, bool ascending) const {
    if (owner_->isStored()) {
        return castAll<T>(
            owner_->storedListObjects(index_, &makeObject<T>, -1, property, ascending));
    }
    std::vector<std::shared_ptr<BaseObject>> all(objects_.begin(), objects_.end());
    BaseObject::sortUnstored(all, schemaOf<T>(), property, ascending);
    return castAll<T>(all);
}

template <typename T> bool List<T>::append(const std::shared_ptr<T>& object) {
    if (!object) {
        return false;
    }
    if (!owner_->isStored()) {
        objects_.push_back(object);
        return true;
    }
    return owner_->appendToStoredList(index_, object);
}

template <typename T> bool List<T>::remove(qint64 position) {
    if (owner_->isStored()) {
        return owner_->removeFromStoredList(index_, position);
    }
    if (position < 0 || position >= qint64(objects_.size())) {
        return false;
    }
    objects_.erase(objects_.begin() + position);
    return true;
}

template <typename T> QVariant List<T>::variantValue() const {
    const auto all = objects();
    return QVariant::fromValue(std::vector<std::shared_ptr<BaseObject>>(all.begin(), all.end()));
}

template <typename T> std::vector<std::shared_ptr<BaseObject>> List<T>::unstoredObjects() const {
    return {objects_.begin(), objects_.end()};
}

template <typename T> std::vector<std::shared_ptr<T>> LinkingObjects<T>::objects() const {
    if (!owner_->isStored()) {
        return {};
    }
    return castAll<T>(owner_->storedLinkingObjects(index_, &makeObject<T>));
}

template <typename T> QVariant LinkingObjects<T>::variantValue() const {
    const auto all = objects();
    return QVariant::fromValue(std::vector<std::shared_ptr<BaseObject>>(all.begin(), all.end()));
}

} // namespace library

Q_DECLARE_METATYPE(std::shared_ptr<library::BaseObject>)
Q_DECLARE_METATYPE(std::vector<std::shared_ptr<library::BaseObject>>)
